/*
 * Exercises SMTPClient and DefaultSMTPSenderFactory against the shared test SMTP server. Each test
 * connects with a ConnectionConfig from SmtpServer::Config, sends with SendMail, then reads back
 * what the server recorded for a fresh recipient through MessagesTo. A fresh recipient per test
 * keeps the tests apart on the one shared server. The round-trip test runs once per security mode.
 * The other tests cover sending without login, authentication and connection failures with their
 * sentinels, envelope injection, and SendMail with no connection, which reports ErrNotConnected.
 */
#include "backend/mailclient/smtp_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backend/mailclient/mime_builder.h"
#include "backend/mailclient/mime_parser.h"
#include "backend/models/account.h"
#include "support/smtp_server.h"

namespace nimbra {
namespace {

using testing::SmtpServer;
using testing::UniqueRecipient;

// Bounds a hang; never reached when the code works.
Context TestContext() {
  // The static gives every test one shared deadline, two minutes after the first call, so it
  // bounds all the SMTP work of the binary rather than each test; only the context in .first is
  // used.
  static auto bounded = Context::WithTimeout(Context(), std::chrono::minutes(2));
  return bounded.first;
}

// The body has a line that is a lone dot and a line that starts with two dots, which SMTP's DATA
// phase treats specially, so getting the text back unchanged shows the transfer escaped both.
std::string Message(const std::string& to, const std::string& subject) {
  OutgoingMessage m;
  m.from_name = "Sender";
  m.from_address = SmtpServer::Get().User();
  m.to = {{"", to}};
  m.subject = subject;
  m.text_body = "first line\r\n.\r\n..two dots\r\nlast line";
  // The attachment's own trailing CR LF is checked byte for byte after the round trip.
  m.attachments = {{"notes.txt", "text/plain", "attached\r\n", false, ""}};
  auto built = BuildMIMEMessage(m);
  // ASSERT only works in void functions, so a helper that returns a value can check only with
  // EXPECT.
  EXPECT_TRUE(built);
  return built->bytes;
}

// The parameter is the security mode passed to SmtpServer::Config, for example "starttls".
class SmtpRoundTripTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SmtpRoundTripTest, DeliversMessagesIntactAndKeepsTheConnectionOpen) {
  SmtpServer& server = SmtpServer::Get();
  const std::string to = UniqueRecipient();
  // `hidden` goes only into the envelope, because Message puts just `to` into the headers, so
  // rcpt_tos shows it was still delivered like a blind copy.
  const std::string hidden = UniqueRecipient();
  SMTPClient client;
  auto connected = client.Connect(TestContext(), server.Config(GetParam()));
  ASSERT_TRUE(connected) << connected.error().Text();

  // Two messages on one connection show that the session stays usable after a completed DATA
  // exchange.
  for (const char* subject : {"first", "second"}) {
    const std::string message = Message(to, subject);
    auto sent = client.SendMail(TestContext(), server.User(), {to, hidden}, message);
    ASSERT_TRUE(sent) << sent.error().Text();
  }
  EXPECT_TRUE(client.Disconnect());

  // The assertions below take the messages in the order they were sent: index 1 must carry
  // "Subject: second".
  auto received = server.MessagesTo(to);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].mail_from, server.User());
  EXPECT_EQ(received[0].rcpt_tos, (std::vector<std::string>{to, hidden}));
  EXPECT_EQ(received[0].login, server.User());
  // Every mode in this suite, STARTTLS included, must end up on an encrypted link.
  EXPECT_TRUE(received[0].tls);
  // Only the second message is parsed; both messages were built by the same helper.
  auto parsed = ParseMessage(received[1].data);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->text_body, "first line\r\n.\r\n..two dots\r\nlast line");
  ASSERT_EQ(parsed->attachments.size(), 1u);
  EXPECT_EQ(parsed->attachments[0].data, "attached\r\n");
  EXPECT_NE(received[1].data.find("Subject: second\r\n"), std::string::npos);
}

// This creates three runs, one for each of "starttls", "ssl" and "tls", under the Security prefix.
INSTANTIATE_TEST_SUITE_P(Security, SmtpRoundTripTest, ::testing::Values("starttls", "ssl", "tls"));

TEST(SmtpClientTest, PlainWithoutUserNameSendsWithoutAuthentication) {
  SmtpServer& server = SmtpServer::Get();
  // An unknown security value must act like "none": a plain link with no TLS.
  for (const char* security : {"none", "bogus"}) {
    SCOPED_TRACE(security);
    ConnectionConfig config = server.Config(security);
    // With no user name the client must skip AUTH, which the server records as an empty login.
    config.username.clear();
    const std::string to = UniqueRecipient();
    SMTPClient client;
    auto connected = client.Connect(TestContext(), config);
    ASSERT_TRUE(connected) << connected.error().Text();
    // The message uses bare LF on purpose; the expectation below checks that it arrives as CR LF.
    ASSERT_TRUE(client.SendMail(TestContext(), "anon@smtp.test", {to}, "Subject: x\n\nbody\n"));
    EXPECT_TRUE(client.Disconnect());
    auto received = server.MessagesTo(to);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(received[0].tls);
    EXPECT_EQ(received[0].login, "");
    EXPECT_EQ(received[0].data, "Subject: x\r\n\r\nbody\r\n") << "bare LF becomes CR LF";
  }
}

// Every case fails inside Connect. The error must match ErrAuthenticationFailed, and its text must
// begin with "authentication failed: " followed by the server's reply code.
TEST(SmtpClientTest, AuthenticationFailuresCarryTheirSentinel) {
  SmtpServer& server = SmtpServer::Get();
  struct Case {
    const char* name;
    ConnectionConfig config;
    std::string text_prefix;
  };
  ConnectionConfig wrong_password = server.Config("starttls");
  wrong_password.password = "wrong";
  ConnectionConfig bad_token = server.Config("ssl");
  // This is an xoauth2 credential with a token the server never issued, so the server answers 535.
  bad_token.credential = {.auth_method = "xoauth2", .password = "", .access_token = "expired"};
  ConnectionConfig auth_before_tls = server.Config("none");  // the server wants TLS first
  const Case cases[] = {
      {"wrong password", wrong_password, "authentication failed: 535"},
      {"rejected token", bad_token, "authentication failed: 535"},
      {"auth refused on plain link", auth_before_tls, "authentication failed: 538"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMTPClient client;
    auto connected = client.Connect(TestContext(), c.config);
    ASSERT_FALSE(connected);
    EXPECT_TRUE(is(connected.error(), ErrAuthenticationFailed)) << connected.error().Text();
    EXPECT_EQ(connected.error().Text().substr(0, c.text_prefix.size()), c.text_prefix)
        << connected.error().Text();
    // After a failed Connect the client holds no connection, so SendMail returns ErrNotConnected
    // without trying to send.
    EXPECT_TRUE(is(client.SendMail(TestContext(), "a@b", {"c@d"}, "x").error(), ErrNotConnected));
  }
}

TEST(SmtpClientTest, XOAuth2TokenIsAccepted) {
  SmtpServer& server = SmtpServer::Get();
  ConnectionConfig config = server.Config("tls");
  // The token comes from the server itself and the password is cleared, so only the token can
  // authenticate.
  config.credential = {.auth_method = "xoauth2", .password = "", .access_token = server.AccessToken()};
  config.password.clear();
  SMTPClient client;
  auto connected = client.Connect(TestContext(), config);
  ASSERT_TRUE(connected) << connected.error().Text();
  const std::string to = UniqueRecipient();
  ASSERT_TRUE(client.SendMail(TestContext(), server.User(), {to}, "Subject: t\r\n\r\nx\r\n"));
  ASSERT_EQ(server.MessagesTo(to).size(), 1u);
  // The recorded login is the user the token was issued for.
  EXPECT_EQ(server.MessagesTo(to)[0].login, server.User());
}

// A TLS certificate the client does not trust and a refused TCP connection must both map to
// ErrConnectionFailed and never to an authentication error.
TEST(SmtpClientTest, ConnectionFailures) {
  SmtpServer& server = SmtpServer::Get();
  ConnectionConfig unknown_ca = server.Config("ssl");
  unknown_ca.port = server.UntrustedTlsPort();
  ConnectionConfig closed_port = server.Config("none");
  closed_port.port = 1;  // nothing listens on port 1 of the loopback
  for (const ConnectionConfig& config : {unknown_ca, closed_port}) {
    // The port tells the two cases apart in the failure output.
    SCOPED_TRACE(config.port);
    SMTPClient client;
    auto connected = client.Connect(TestContext(), config);
    ASSERT_FALSE(connected);
    EXPECT_TRUE(is(connected.error(), ErrConnectionFailed)) << connected.error().Text();
    EXPECT_FALSE(is(connected.error(), ErrAuthenticationFailed));
  }
}

TEST(SmtpClientTest, EnvelopeAddressesCannotInjectCommands) {
  SmtpServer& server = SmtpServer::Get();
  SMTPClient client;
  ASSERT_TRUE(client.Connect(TestContext(), server.Config("ssl")));
  const std::string victim = UniqueRecipient();
  const std::string to = UniqueRecipient();
  // If this address were written to the wire unchecked, the CR LF inside it would start a second
  // RCPT command for `victim`; SendMail must reject it with ErrSendFailed instead.
  auto sent = client.SendMail(TestContext(), server.User(), {to + ">\r\nRCPT TO:<" + victim}, "x");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(is(sent.error(), ErrSendFailed));
  // The connection is still usable and nothing reached either address.
  ASSERT_TRUE(client.SendMail(TestContext(), server.User(), {to}, "Subject: ok\r\n\r\nx\r\n"));
  EXPECT_EQ(server.MessagesTo(to).size(), 1u);
  EXPECT_TRUE(server.MessagesTo(victim).empty());
}

// Disconnect on a client that never connected returns success, and SendMail still reports
// ErrNotConnected.
TEST(SmtpClientTest, DisconnectWithoutConnectionSucceeds) {
  SMTPClient client;
  EXPECT_TRUE(client.Disconnect());
  auto sent = client.SendMail(TestContext(), "a@b", {"c@d"}, "x");
  ASSERT_FALSE(sent);
  EXPECT_TRUE(is(sent.error(), ErrNotConnected));
}

// The factory builds a connected sender from the account's smtp_* fields plus the Credential
// passed in.
TEST(DefaultSMTPSenderFactoryTest, ConnectsWithTheAccountsSMTPSettings) {
  SmtpServer& server = SmtpServer::Get();
  Account account;
  account.username = server.User();
  account.smtp_host = "127.0.0.1";
  account.smtp_port = server.TlsPort();
  account.smtp_security = "ssl";
  DefaultSMTPSenderFactory factory;
  auto sender = factory.NewSMTPSender(TestContext(), account,
                                      {.auth_method = "password", .password = server.Password()});
  ASSERT_TRUE(sender) << sender.error().Text();
  const std::string to = UniqueRecipient();
  ASSERT_TRUE((*sender)->SendMail(TestContext(), server.User(), {to}, "Subject: f\r\n\r\nx\r\n"));
  EXPECT_TRUE((*sender)->Disconnect());
  EXPECT_EQ(server.MessagesTo(to).size(), 1u);

  // With a wrong password the factory itself fails, carrying the ErrAuthenticationFailed sentinel.
  auto refused = factory.NewSMTPSender(TestContext(), account,
                                       {.auth_method = "password", .password = "wrong"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrAuthenticationFailed)) << refused.error().Text();
}

}  // namespace
}  // namespace nimbra
