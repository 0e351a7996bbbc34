/*
 * Exercises the POP3 client against a shared test mail server. Each test gets a fresh mailbox,
 * optionally seeded with three fixed messages, and connects through the helpers here. The
 * parameterized test runs the same read path once per security mode: folder listing, envelopes,
 * bodies, then status in a second session. The single tests cover authentication and dial
 * failures, the operations POP3 refuses, the not-connected checks and a RETR refusal. The factory
 * test builds a client from account fields instead of a ConnectionConfig. Every call uses the one
 * context returned by TestContext.
 */
#include "backend/mailclient/pop3_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backend/mailclient/mail_client_factory.h"
#include "backend/models/account.h"
#include "support/dovecot_server.h"

namespace nimbra {
namespace {

using testing::DovecotServer;
using testing::TestMailbox;

// The context is made once, on the first call, and kept in a static. Its two-minute deadline
// therefore runs from that first call and is shared by every later test in the process rather than
// restarting per test.
Context TestContext() {
  static auto bounded = Context::WithTimeout(Context(), std::chrono::minutes(2));
  return bounded.first;
}

// Builds message n as raw CRLF text, with extra_headers placed just before the blank line that
// ends the header block. The body's second line starts with a dot, so the test can check that POP3
// dot-stuffing is undone on retrieval. n is pasted after a fixed 3 in the Date seconds, so n 1 to
// 3 gives 31 to 33; a two-digit n would push that field past two digits.
std::string Message(int n, const std::string& extra_headers = "") {
  return "From: Ann <ann@example.com>\r\n"
         "To: bob@example.org\r\n"
         "Subject: message " + std::to_string(n) + "\r\n"
         "Message-ID: <m" + std::to_string(n) + "@example.com>\r\n"
         "Date: Tue, 05 Mar 2024 10:20:3" + std::to_string(n) + " +0000\r\n" + extra_headers +
         "\r\nbody of message " + std::to_string(n) + "\r\n.leading dot\r\n";
}

// The second carries classification headers (and a Content-Type, which POP3 does not collect).
std::vector<std::string> ThreeMessages() {
  // The messages are rebuilt on each call, so the size check below compares against the same bytes
  // that were appended.
  return {Message(1),
          Message(2, "List-Id: News <news.example.com>\r\nPrecedence: bulk\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n"),
          Message(3)};
}

// Uses EXPECT rather than ASSERT, so a failed append is reported but the mailbox is still returned
// and the calling test carries on with fewer messages.
TestMailbox MailboxWithThreeMessages() {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  for (const std::string& message : ThreeMessages()) {
    auto appended = box.Append("INBOX", message);
    EXPECT_TRUE(appended) << appended.error().Text();
  }
  return box;
}

// Returns the client even when Connect fails, because the failure is only recorded. Callers that
// need a live session check IsConnected or the result of their next call.
std::unique_ptr<POP3Client> Connect(const ConnectionConfig& config) {
  auto client = std::make_unique<POP3Client>();
  auto connected = client->Connect(TestContext(), config);
  EXPECT_TRUE(connected) << connected.error().Text();
  return client;
}

// The parameter is the security mode string handed to Pop3Config.
class Pop3SecurityTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Pop3SecurityTest, ListsEnvelopesAndBodiesOfTheOneFolder) {
  TestMailbox box = MailboxWithThreeMessages();
  auto client = Connect(box.Pop3Config(GetParam()));
  ASSERT_TRUE(client->IsConnected());

  // POP3 has one mailbox, so the client is expected to present it as a single INBOX, unsubscribed,
  // with a zero uid_validity.
  auto folders = client->ListFolders(TestContext());
  ASSERT_TRUE(folders) << folders.error().Text();
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ((*folders)[0].name, "INBOX");
  EXPECT_EQ((*folders)[0].full_path, "INBOX");
  EXPECT_EQ((*folders)[0].message_count, 3);
  EXPECT_FALSE((*folders)[0].subscribed);
  EXPECT_EQ((*folders)[0].uid_validity, 0u);

  // A last-seen uid of 0 asks for everything. The uids must be 1, 2, 3 in append order, and each
  // size must equal the byte length of the appended text, CRLFs included.
  auto all = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->envelopes.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const MessageEnvelope& e = all->envelopes[i];
    EXPECT_EQ(e.uid, i + 1);
    EXPECT_EQ(e.subject, "message " + std::to_string(i + 1));
    EXPECT_EQ(e.message_id, "<m" + std::to_string(i + 1) + "@example.com>");
    EXPECT_EQ(e.from, (std::vector<Address>{{"Ann", "ann@example.com"}}));
    EXPECT_EQ(e.size, static_cast<int64_t>(ThreeMessages()[i].size()));
  }
  // Only List-Id and Precedence from message 2 are collected; message 1 carries neither.
  EXPECT_TRUE(all->envelopes[0].classification_headers.empty());
  EXPECT_EQ(all->envelopes[1].classification_headers,
            (ClassificationHeaders{{"List-Id", {"News <news.example.com>"}},
                                   {"Precedence", {"bulk"}}}))
      << "Content-Type is not a classification header for POP3";
  EXPECT_EQ(all->uid_validity, 0u);
  EXPECT_EQ(all->uid_next, 0u);

  // With 2 as the last-seen uid only uid 3 comes back, so the bound is exclusive.
  auto newer = client->FetchEnvelopes(TestContext(), "INBOX", 2);
  ASSERT_TRUE(newer) << newer.error().Text();
  ASSERT_EQ(newer->envelopes.size(), 1u);
  EXPECT_EQ(newer->envelopes[0].uid, 3u);

  // text_body must read .leading dot with a single dot, so the stuffing is removed. raw_headers
  // must stop before the blank separator line, so it holds no CRLF CRLF.
  auto body = client->FetchBody(TestContext(), "INBOX", 2);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(body->text_body, "body of message 2\r\n.leading dot\r\n");
  EXPECT_EQ(body->raw_headers.substr(0, 25), "From: Ann <ann@example.co");
  EXPECT_EQ(body->raw_headers.find("\r\n\r\n"), std::string::npos);

  EXPECT_TRUE(client->Disconnect());
  EXPECT_FALSE(client->IsConnected());

  // Reading never deletes: a new session still sees all three.
  auto again = Connect(box.Pop3Config(GetParam()));
  auto status = again->GetFolderStatus(TestContext(), "INBOX");
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->message_count, 3);
  EXPECT_TRUE(again->Disconnect());
}

// Each mode runs the whole read path once, with the config Pop3Config builds for that mode.
INSTANTIATE_TEST_SUITE_P(Security, Pop3SecurityTest,
                         ::testing::Values("none", "starttls", "ssl", "tls"));

// Expects the authentication sentinel rather than a connection error, and expects the client to
// stay disconnected after the refusal.
TEST(Pop3ClientTest, WrongPasswordIsAnAuthenticationFailure) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  ConnectionConfig config = box.Pop3Config("starttls");
  config.password = "wrong";
  POP3Client client;
  auto connected = client.Connect(TestContext(), config);
  ASSERT_FALSE(connected);
  EXPECT_TRUE(is(connected.error(), ErrAuthenticationFailed)) << connected.error().Text();
  EXPECT_FALSE(client.IsConnected());
}

// Keeps the mailbox's host and credentials but points at a closed port, so the failure comes from
// dialing and must map to ErrConnectionFailed.
TEST(Pop3ClientTest, DialFailureIsAConnectionFailure) {
  TestMailbox box = DovecotServer::Get().NewMailbox();
  ConnectionConfig config = box.Pop3Config("none");
  config.port = 1;  // nothing listens on port 1 of the loopback
  POP3Client client;
  auto connected = client.Connect(TestContext(), config);
  ASSERT_FALSE(connected);
  EXPECT_TRUE(is(connected.error(), ErrConnectionFailed)) << connected.error().Text();
}

// Every call goes to an unconnected client. A NotConnected error here would show that the
// operation reached the connection check instead of refusing outright, and the exact error text is
// checked as well.
TEST(Pop3ClientTest, FolderAndFlagOperationsAreNotSupported) {
  POP3Client client;  // not even connected: these never touch the connection
  const Context ctx = TestContext();
  const std::vector<std::pair<const char*, Status>> results = {
      {"SetFlags", client.SetFlags(ctx, "INBOX", 1, {})},
      {"AddKeyword", client.AddKeyword(ctx, "INBOX", 1, "$Junk")},
      {"RemoveKeyword", client.RemoveKeyword(ctx, "INBOX", 1, "$Junk")},
      {"MoveMessage", client.MoveMessage(ctx, "INBOX", 1, "Archive")},
      {"MoveMessages", client.MoveMessages(ctx, "INBOX", {}, "Archive")},
      {"DeleteMessages", client.DeleteMessages(ctx, "INBOX", {1})},
      {"MarkAllAsRead", client.MarkAllAsRead(ctx, "INBOX")},
      {"MarkMessagesAsRead", client.MarkMessagesAsRead(ctx, "INBOX", {1})},
      {"Subscribe", client.Subscribe(ctx, "INBOX")},
      {"Unsubscribe", client.Unsubscribe(ctx, "INBOX")},
  };
  // SCOPED_TRACE tags any failure with the operation name. ASSERT_FALSE ends the test at the first
  // call that unexpectedly succeeds, before error() is read.
  for (const auto& [name, result] : results) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(result);
    EXPECT_TRUE(is(result.error(), ErrOperationNotSupported));
    EXPECT_EQ(result.error().Text(), "operation not supported");
  }
  EXPECT_FALSE(client.SupportsFlags());
  EXPECT_FALSE(client.SupportsFolders());
  EXPECT_FALSE(client.SupportsCondStore());
}

// The folder name is checked before the connection. INBOX calls fail with ErrNotConnected, but an
// unknown folder such as Sent fails as not found even with no session. Disconnect on a
// never-connected client still succeeds.
TEST(Pop3ClientTest, OperationsNeedAConnectionExceptAnUnknownFolder) {
  POP3Client client;
  EXPECT_TRUE(is(client.ListFolders(TestContext()).error(), ErrNotConnected));
  EXPECT_TRUE(is(client.FetchEnvelopes(TestContext(), "INBOX", 0).error(), ErrNotConnected));
  EXPECT_TRUE(is(client.FetchBody(TestContext(), "INBOX", 1).error(), ErrNotConnected));
  EXPECT_TRUE(is(client.GetFolderStatus(TestContext(), "INBOX").error(), ErrNotConnected));
  auto sent = client.GetFolderStatus(TestContext(), "Sent");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "folder not found");
  EXPECT_TRUE(client.Disconnect());
}

// Message 9 does not exist among three. The error must begin with the retr prefix followed by the
// server's -ERR line; rfind at position 0 tests that prefix.
TEST(Pop3ClientTest, MissingMessageFailsRetrWithContext) {
  TestMailbox box = MailboxWithThreeMessages();
  auto client = Connect(box.Pop3Config("none"));
  auto body = client->FetchBody(TestContext(), "INBOX", 9);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Text().rfind("retr: -ERR", 0), 0u) << body.error().Text();
  // The session is still in step after the refusal.
  auto status = client->GetFolderStatus(TestContext(), "INBOX");
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->message_count, 3);
  EXPECT_TRUE(client->Disconnect());
}

// Copies host, port and security from the POP3 config into the account, so the factory reaches the
// same server through account fields and a password credential.
TEST(Pop3FactoryTest, POP3AccountsGetAConnectedPOP3Client) {
  TestMailbox box = MailboxWithThreeMessages();
  const ConnectionConfig config = box.Pop3Config("ssl");
  Account account;
  account.account_type = "pop3";
  account.username = box.User();
  account.pop3_host = config.host;
  account.pop3_port = config.port;
  account.pop3_security = config.security;
  DefaultMailClientFactory factory;
  const Credential credential{.auth_method = "password", .password = box.Password()};
  auto client = factory.NewClient(TestContext(), account, credential);
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_FALSE((*client)->SupportsFolders());
  auto status = (*client)->GetFolderStatus(TestContext(), "INBOX");
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->message_count, 3);
  EXPECT_TRUE((*client)->Disconnect());

  // Without a security setting the factory refuses to build a client, even though host and port
  // are still set.
  account.pop3_security.reset();
  auto unconfigured = factory.NewClient(TestContext(), account, credential);
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().Text(), "POP3 settings not configured");
}

}  // namespace
}  // namespace nimbra
