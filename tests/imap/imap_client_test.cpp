// IMAPClient against the suite's real Dovecot.
#include "backend/mailclient/imap_client.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "imap/imap_test_util.h"

namespace nimbra::testing {
namespace {

// A fresh client reports no connection and no CONDSTORE, yet SupportsFlags and SupportsFolders are
// already true; every operation that needs the server fails with ErrNotConnected.
TEST(ImapClientTest, OperationsWithoutConnectionFailWithNotConnected) {
  IMAPClient client;
  Context ctx = TestContext();
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.SupportsCondStore());
  EXPECT_TRUE(client.SupportsFlags());
  EXPECT_TRUE(client.SupportsFolders());
  EXPECT_TRUE(is(client.ListFolders(ctx).error(), ErrNotConnected));
  EXPECT_TRUE(is(client.FetchEnvelopes(ctx, "INBOX", 0).error(), ErrNotConnected));
  EXPECT_TRUE(is(client.FetchBody(ctx, "INBOX", 1).error(), ErrNotConnected));
  EXPECT_TRUE(is(client.SetFlags(ctx, "INBOX", 1, {}).error(), ErrNotConnected));
  EXPECT_TRUE(is(client.MoveMessages(ctx, "INBOX", {1}, "Trash").error(), ErrNotConnected));
  // Empty lists succeed without a connection.
  EXPECT_TRUE(client.MoveMessages(ctx, "INBOX", {}, "Trash"));
  EXPECT_TRUE(client.MarkMessagesAsRead(ctx, "INBOX", {}));
  // Disconnect on a client that never connected also succeeds.
  EXPECT_TRUE(client.Disconnect());
}

TEST(ImapClientTest, ConnectsWithEverySecurityMode) {
  auto box = Dovecot().NewMailbox();
  // All four security strings connect to the same server, and CONDSTORE is advertised under each
  // of them.
  for (const char* security : {"none", "starttls", "ssl", "tls"}) {
    SCOPED_TRACE(security);
    IMAPClient client;
    auto connected = client.Connect(TestContext(), box.ImapConfig(security));
    ASSERT_TRUE(connected) << connected.error().Text();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.SupportsCondStore());
    EXPECT_TRUE(client.Disconnect());
    EXPECT_FALSE(client.IsConnected());
  }
}

// Three failures, three classes: a wrong password is ErrAuthenticationFailed and leaves the client
// disconnected; an unknown security string is ErrConnectionFailed with an exact message; a port
// nobody listens on is ErrConnectionFailed too.
TEST(ImapClientTest, ConnectFailuresAreClassified) {
  auto box = Dovecot().NewMailbox();
  {
    auto config = box.ImapConfig();
    config.password = "wrong";
    IMAPClient client;
    auto connected = client.Connect(TestContext(), config);
    ASSERT_FALSE(connected);
    EXPECT_TRUE(is(connected.error(), ErrAuthenticationFailed)) << connected.error().Text();
    EXPECT_FALSE(client.IsConnected());
  }
  {
    auto config = box.ImapConfig();
    // Only the lower-case spellings tried in ConnectsWithEverySecurityMode are accepted.
    config.security = "SSL";  // exact, case-sensitive
    IMAPClient client;
    auto connected = client.Connect(TestContext(), config);
    ASSERT_FALSE(connected);
    EXPECT_TRUE(is(connected.error(), ErrConnectionFailed));
    EXPECT_EQ(connected.error().Text(), "connection failed: unsupported security type \"SSL\"");
  }
  {
    auto config = box.ImapConfig();
    config.port = FreePort();  // nobody listens
    IMAPClient client;
    auto connected = client.Connect(TestContext(), config);
    ASSERT_FALSE(connected);
    EXPECT_TRUE(is(connected.error(), ErrConnectionFailed)) << connected.error().Text();
  }
}

// For each OAuth mechanism the password is cleared, so only the access token can log in; a bogus
// token must then fail as an authentication error, not as a connection error.
TEST(ImapClientTest, OAuthMechanismsAuthenticateWithAccessToken) {
  auto box = Dovecot().NewMailbox();
  for (const char* method : {"xoauth2", "oauthbearer"}) {
    SCOPED_TRACE(method);
    auto config = box.ImapConfig("ssl");
    config.password.clear();
    config.credential = Credential{.auth_method = method, .access_token = box.NewAccessToken()};
    IMAPClient client;
    auto connected = client.Connect(TestContext(), config);
    ASSERT_TRUE(connected) << connected.error().Text();
    EXPECT_TRUE(client.ListFolders(TestContext()));
    EXPECT_TRUE(client.Disconnect());

    // The same config with only the token changed makes the token the sole cause of the refusal.
    config.credential.access_token = "not-a-token";
    IMAPClient refused;
    auto failed = refused.Connect(TestContext(), config);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(is(failed.error(), ErrAuthenticationFailed)) << failed.error().Text();
  }
}

// Worked values for INBOX: two messages, one stored \Seen, give message_count 2 and unread_count
// 1; UIDs 1 and 2 were used, so uid_next is 3.
TEST(ImapClientTest, ListFoldersCarriesStatusAndSubscription) {
  auto box = Dovecot().NewMailbox();
  ASSERT_TRUE(box.CreateFolder("Work/2024"));
  ASSERT_TRUE(box.CreateFolder("Réunions & Co"));
  ASSERT_TRUE(box.Append("INBOX", ShortMessage("one")));
  ASSERT_TRUE(box.Append("INBOX", ShortMessage("two"), {"\\Seen"}));
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  auto folders = client->ListFolders(TestContext());
  ASSERT_TRUE(folders) << folders.error().Text();
  auto find = [&](const std::string& path) -> const FolderInfo* {
    for (const auto& f : *folders)
      if (f.full_path == path) return &f;
    return nullptr;
  };
  const FolderInfo* inbox = find("INBOX");
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(inbox->message_count, 2);
  EXPECT_EQ(inbox->unread_count, 1);
  EXPECT_NE(inbox->uid_validity, 0u);
  EXPECT_EQ(inbox->uid_next, 3u);
  EXPECT_GT(inbox->highest_mod_seq, 0u);
  const FolderInfo* work = find("Work/2024");
  ASSERT_NE(work, nullptr);
  // name is the last path component: "Work/2024" gives "2024".
  EXPECT_EQ(work->name, "2024");
  // Sent is not created here, so it comes with the new mailbox, already subscribed.
  const FolderInfo* sent = find("Sent");
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(sent->subscribed);
  // A subscription shows both in the subscribed field and as a \Subscribed attribute.
  EXPECT_NE(std::find(sent->attributes.begin(), sent->attributes.end(), "\\Subscribed"),
            sent->attributes.end());
  // A non-ASCII name travels in modified UTF-7 and comes back as UTF-8.
  ASSERT_NE(find("Réunions & Co"), nullptr);

  ASSERT_TRUE(client->Subscribe(TestContext(), "Réunions & Co"));
  // find reads folders by reference, so after this reassignment it searches the new listing.
  folders = client->ListFolders(TestContext());
  ASSERT_TRUE(folders);
  EXPECT_TRUE(find("Réunions & Co")->subscribed);
  ASSERT_TRUE(client->Unsubscribe(TestContext(), "Réunions & Co"));

  auto status = client->GetFolderStatus(TestContext(), "INBOX");
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(status->message_count, 2);
  EXPECT_EQ(status->unread_count, 1);
  EXPECT_EQ(status->uid_next, 3u);
  // GetFolderStatus reports highest_mod_seq as 0 even though ListFolders gave a positive value for
  // the same folder.
  EXPECT_EQ(status->highest_mod_seq, 0u);
  auto missing = client->GetFolderStatus(TestContext(), "Nope");
  ASSERT_FALSE(missing);
  // Errors carry the operation and the quoted folder name as a prefix.
  EXPECT_TRUE(missing.error().Text().starts_with("status \"Nope\": ")) << missing.error().Text();
  EXPECT_TRUE(client->Disconnect());
}

// One message covers encoded words in two charsets, address lists with and without display names,
// a multi-id In-Reply-To, list headers and a multipart body with a non-text part.
TEST(ImapClientTest, FetchEnvelopesReadsEveryField) {
  auto box = Dovecot().NewMailbox();
  std::string message =
      "From: =?UTF-8?Q?Ren=C3=A9e?= <renee@example.com>\r\n"
      "To: Bob <bob@example.org>, carol@example.net\r\n"
      "Cc: Dave <dave@example.org>\r\n"
      "Reply-To: replies@example.com\r\n"
      "Subject: =?ISO-8859-1?Q?Caf=E9?= news\r\n"
      "Date: Tue, 5 Mar 2024 10:20:30 +0100\r\n"
      "Message-ID: <abc123@example.com>\r\n"
      "In-Reply-To: <first@example.com> <second@example.com>\r\n"
      "List-Id: News <news.example.com>\r\n"
      "List-Unsubscribe: <mailto:unsub@example.com>\r\n"
      "Feedback-ID: 1:2:3\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b1\r\n"
      "\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
      "--b1\r\nContent-Type: application/pdf\r\n\r\nJVBERi0=\r\n"
      "--b1--\r\n";
  auto uid = box.Append("INBOX", message, {"\\Flagged", "$Forwarded"});
  ASSERT_TRUE(uid) << uid.error().Text();
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  auto got = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->envelopes.size(), 1u);
  EXPECT_NE(got->uid_validity, 0u);
  // Only one message was appended, so uid_next is its UID plus one.
  EXPECT_EQ(got->uid_next, *uid + 1);
  EXPECT_GT(got->highest_mod_seq, 0u);
  const MessageEnvelope& e = got->envelopes[0];
  EXPECT_EQ(e.uid, *uid);
  EXPECT_EQ(e.message_id, "abc123@example.com");
  // Only the first of the two In-Reply-To ids is kept, and like Message-ID it loses its angle
  // brackets.
  EXPECT_EQ(e.in_reply_to, "first@example.com");
  EXPECT_EQ(e.subject, "Café news");
  ASSERT_EQ(e.from.size(), 1u);
  EXPECT_EQ(e.from[0], (Address{"Renée", "renee@example.com"}));
  ASSERT_EQ(e.to.size(), 2u);
  EXPECT_EQ(e.to[1], (Address{"", "carol@example.net"}));
  ASSERT_EQ(e.cc.size(), 1u);
  ASSERT_EQ(e.reply_to.size(), 1u);
  EXPECT_EQ(e.reply_to[0].address, "replies@example.com");
  // The +0100 date is converted to UTC: 10:20:30 at +01:00 is 09:20:30Z.
  EXPECT_EQ(FormatRFC3339(e.date), "2024-03-05T09:20:30Z");
  // The size is the byte length of the appended text, CRLFs included.
  EXPECT_EQ(e.size, static_cast<int64_t>(message.size()));
  // \Flagged becomes is_starred; the $Forwarded keyword sets no field.
  EXPECT_EQ(e.flags, (MessageFlags{.is_starred = true}));
  EXPECT_TRUE(e.has_attachments);
  // The key "Feedback-Id" is looked up although the message wrote "Feedback-ID", so header names
  // come back in a normalized case; a header the message lacks, such as Precedence, gets no entry.
  EXPECT_EQ(e.classification_headers.at("List-Id"),
            std::vector<std::string>{"News <news.example.com>"});
  EXPECT_EQ(e.classification_headers.at("Feedback-Id"), std::vector<std::string>{"1:2:3"});
  EXPECT_EQ(e.classification_headers.at("Content-Type"),
            std::vector<std::string>{"multipart/mixed; boundary=b1"});
  EXPECT_EQ(e.classification_headers.count("Precedence"), 0u);
}

TEST(ImapClientTest, FetchEnvelopesRangeEdges) {
  auto box = Dovecot().NewMailbox();
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  // An empty folder: the selection values and no envelopes, no error.
  auto empty = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->envelopes.empty());
  // A new, empty folder has uid_next 1 and still a non-zero UID validity.
  EXPECT_EQ(empty->uid_next, 1u);
  EXPECT_NE(empty->uid_validity, 0u);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(box.Append("INBOX", ShortMessage("m" + std::to_string(i))));
  // A since-UID of 1 returns only the UIDs above it, here 2 and 3, in ascending order.
  auto after_first = client->FetchEnvelopes(TestContext(), "INBOX", 1);
  ASSERT_TRUE(after_first);
  ASSERT_EQ(after_first->envelopes.size(), 2u);
  EXPECT_EQ(after_first->envelopes[0].uid, 2u);
  // since-UID equal to the highest UID: "4:*" still names the last message; callers drop it.
  auto at_top = client->FetchEnvelopes(TestContext(), "INBOX", 3);
  ASSERT_TRUE(at_top);
  ASSERT_LE(at_top->envelopes.size(), 1u);
  if (!at_top->envelopes.empty()) {
    EXPECT_EQ(at_top->envelopes[0].uid, 3u);
  }

  auto missing = client->FetchEnvelopes(TestContext(), "Nope", 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("select \"Nope\": ")) << missing.error().Text();
}

// Only UID 2 changes after the snapshot, so CHANGEDSINCE with the snapshot's highest_mod_seq
// returns exactly that message, with its new \Seen flag.
TEST(ImapClientTest, ChangedSinceReturnsOnlyChangedMessages) {
  auto box = Dovecot().NewMailbox();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(box.Append("INBOX", ShortMessage("c" + std::to_string(i))));
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  auto before = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(before);
  ASSERT_TRUE(client->MarkMessagesAsRead(TestContext(), "INBOX", {2}));
  auto changed = client->FetchEnvelopes(TestContext(), "INBOX", 0,
                                        FetchEnvelopesOptions{.changed_since = before->highest_mod_seq});
  ASSERT_TRUE(changed) << changed.error().Text();
  ASSERT_EQ(changed->envelopes.size(), 1u);
  EXPECT_EQ(changed->envelopes[0].uid, 2u);
  EXPECT_TRUE(changed->envelopes[0].flags.is_read);
  EXPECT_GT(changed->highest_mod_seq, before->highest_mod_seq);
}

// One parameter row: a name used as the test-name suffix, the flags stored with the appended
// message, and the MessageFlags expected back.
struct FlagCase {
  const char* name;
  std::vector<std::string> stored;
  MessageFlags want;
};

class ImapFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ImapFlagsTest, EnvelopeCarriesServerFlags) {
  const FlagCase& c = GetParam();
  auto box = Dovecot().NewMailbox();
  ASSERT_TRUE(box.Append("INBOX", ShortMessage("flags"), c.stored));
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  auto got = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->envelopes.size(), 1u);
  EXPECT_EQ(got->envelopes[0].flags, c.want);
}

// keywords_ignored: "$Junk" is a keyword and "Seen" lacks the backslash of the system flag, so
// neither sets a field; all_five fills MessageFlags by position, so it depends on the order of its
// fields.
INSTANTIATE_TEST_SUITE_P(
    Flags, ImapFlagsTest,
    ::testing::Values(FlagCase{"none", {}, {}},
                    FlagCase{"flagged_only", {"\\Flagged"}, {.is_starred = true}},
                    FlagCase{"all_five",
                             {"\\Seen", "\\Flagged", "\\Answered", "\\Draft", "\\Deleted"},
                             {true, true, true, true, true}},
                    FlagCase{"keywords_ignored", {"$Junk", "Seen"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// SetFlags replaces the whole set: after setting only is_answered, the stored \Seen, \Flagged and
// $Junk are gone.
TEST(ImapClientTest, SetFlagsReplacesFlagsAndKeywords) {
  auto box = Dovecot().NewMailbox();
  auto uid = box.Append("INBOX", ShortMessage("set"), {"\\Seen", "$Junk", "\\Flagged"});
  ASSERT_TRUE(uid);
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->SetFlags(TestContext(), "INBOX", *uid, {.is_answered = true}));
  auto got = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->envelopes[0].flags, (MessageFlags{.is_answered = true}));

  // All false: an empty list, which also clears keywords.
  ASSERT_TRUE(client->AddKeyword(TestContext(), "INBOX", *uid, "$Junk"));
  ASSERT_TRUE(client->SetFlags(TestContext(), "INBOX", *uid, {}));
  std::string out;
  // Checked through doveadm on the server itself, since the client's envelope flags do not show
  // keywords.
  ASSERT_EQ(Dovecot().Doveadm({"fetch", "-u", box.User(), "flags", "mailbox", "INBOX", "uid",
                               std::to_string(*uid)},
                              &out),
            0)
      << out;
  EXPECT_EQ(out.find("$Junk"), std::string::npos) << out;
  EXPECT_EQ(out.find("\\Answered"), std::string::npos) << out;

  // AddKeyword and RemoveKeyword change a single keyword; doveadm confirms each step on the
  // server.
  ASSERT_TRUE(client->AddKeyword(TestContext(), "INBOX", *uid, "$NotJunk"));
  out.clear();
  Dovecot().Doveadm({"fetch", "-u", box.User(), "flags", "mailbox", "INBOX"}, &out);
  EXPECT_NE(out.find("$NotJunk"), std::string::npos) << out;
  ASSERT_TRUE(client->RemoveKeyword(TestContext(), "INBOX", *uid, "$NotJunk"));
  out.clear();
  Dovecot().Doveadm({"fetch", "-u", box.User(), "flags", "mailbox", "INBOX"}, &out);
  EXPECT_EQ(out.find("$NotJunk"), std::string::npos) << out;

  // A keyword that would change the command is refused, not sent.
  auto injected = client->AddKeyword(TestContext(), "INBOX", *uid, "$a) \\Deleted (");
  ASSERT_FALSE(injected);
  // The rejection happens on the client, before any command goes out.
  EXPECT_TRUE(injected.error().Text().starts_with("invalid keyword"));
}

// UIDs 1 to 4: marking 1 and 3 read leaves 2 unread; MarkAllAsRead brings that to 0; deleting 2
// and 4 leaves 1 and 3.
TEST(ImapClientTest, ReadAndDeleteOperations) {
  auto box = Dovecot().NewMailbox();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(box.Append("INBOX", ShortMessage("r" + std::to_string(i))));
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->MarkMessagesAsRead(TestContext(), "INBOX", {1, 3}));
  auto status = client->GetFolderStatus(TestContext(), "INBOX");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->unread_count, 2);
  ASSERT_TRUE(client->MarkAllAsRead(TestContext(), "INBOX"));
  status = client->GetFolderStatus(TestContext(), "INBOX");
  EXPECT_EQ(status->unread_count, 0);
  ASSERT_TRUE(client->DeleteMessages(TestContext(), "INBOX", {2, 4}));
  auto left = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->envelopes.size(), 2u);
  EXPECT_EQ(left->envelopes[0].uid, 1u);
  EXPECT_EQ(left->envelopes[1].uid, 3u);
}

// 1234 UIDs are split into chunks of 500: positions 0-499, 500-999 and 1000-1233.
TEST(ImapClientTest, MovesInChunksOfFiveHundred) {
  auto box = Dovecot().NewMailbox();
  std::vector<uint32_t> uids;
  for (int i = 0; i < 1234; ++i) {
    auto uid = box.Append("INBOX", ShortMessage("bulk" + std::to_string(i)));
    ASSERT_TRUE(uid) << uid.error().Text();
    uids.push_back(*uid);
  }
  ASSERT_TRUE(box.CreateFolder("Archive"));
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  // The second chunk names a UID set the server refuses: positions 500-999 fail, 0-499 stay moved.
  std::vector<uint32_t> request = uids;
  request[700] = 0;  // UID 0 is never valid
  auto moved = client->MoveMessages(TestContext(), "INBOX", request, "Archive");
  // The first chunk stays moved and is not rolled back, and the third chunk is never tried:
  // Archive holds exactly 500, not 734.
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Text().starts_with("move messages (chunk 500-999): "))
      << moved.error().Text();
  auto archive = client->GetFolderStatus(TestContext(), "Archive");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->message_count, 500);

  // uids itself was never altered, so this retry from position 500 carries the real UID at 700 and
  // moves the remaining 734 messages.
  std::vector<uint32_t> rest(uids.begin() + 500, uids.end());
  ASSERT_TRUE(client->MoveMessages(TestContext(), "INBOX", rest, "Archive"));
  archive = client->GetFolderStatus(TestContext(), "Archive");
  EXPECT_EQ(archive->message_count, 1234);
  auto inbox = client->GetFolderStatus(TestContext(), "INBOX");
  EXPECT_EQ(inbox->message_count, 0);

  ASSERT_TRUE(client->MoveMessage(TestContext(), "Archive", 1, "INBOX"));
  inbox = client->GetFolderStatus(TestContext(), "INBOX");
  EXPECT_EQ(inbox->message_count, 1);
}

// A UID that does not exist in the folder is reported as ErrNotConnected.
TEST(ImapClientTest, FetchBodyOfVanishedUidIsNotConnected) {
  auto box = Dovecot().NewMailbox();
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  auto body = client->FetchBody(TestContext(), "INBOX", 42);
  ASSERT_FALSE(body);
  EXPECT_TRUE(is(body.error(), ErrNotConnected)) << body.error().Text();
}

}  // namespace
}  // namespace nimbra::testing

namespace nimbra::testing {
namespace {

// Requested in the order uids[2], 4242, uids[0]; the callback gets uids[0] then uids[2], in
// ascending UID order, 4242 never reaches it, and the whole call still succeeds.
TEST(ImapClientTest, FetchBodiesDeliversEachMessageOfOneFetchAndPassesOverGoneOnes) {
  auto box = Dovecot().NewMailbox();
  std::vector<uint32_t> uids;
  for (int i = 0; i < 3; ++i) {
    auto uid = box.Append("INBOX", fmt::format("From: a@example.com\r\nSubject: n{0}\r\n"
                                               "References: <r{0}@x>\r\n\r\nBody {0}\r\n",
                                               i));
    ASSERT_TRUE(uid);
    uids.push_back(*uid);
  }
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  std::vector<std::pair<uint32_t, std::string>> got;
  auto done = client->FetchBodies(TestContext(), "INBOX", {uids[2], 4242, uids[0]},
                                  [&](uint32_t uid, Result<MessageBody> body) -> Status {
                                    EXPECT_TRUE(body) << body.error().Text();
                                    if (body) got.emplace_back(uid, body->text_body);
                                    // An empty Status lets the fetch go on to the next message.
                                    return {};
                                  });
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, std::string>>{{uids[0], "Body 0\r\n"},
                                                                {uids[2], "Body 2\r\n"}}));
  // The envelope carries References for threading, not among the classification headers.
  auto envelopes = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(envelopes);
  ASSERT_EQ(envelopes->envelopes.size(), 3u);
  // References is kept with its angle brackets, unlike message_id and in_reply_to.
  EXPECT_EQ(envelopes->envelopes[1].references, "<r1@x>");
  EXPECT_FALSE(envelopes->envelopes[1].classification_headers.contains("References"));
}

// Arrival dates are set on append. Traced cases: since 15 March 2021 with no UID cap gives mid and
// late; capping at mid drops late, so the cap includes its own UID; a default Timestamp sets no
// date bound and a last_uid of 0 sets no cap.
TEST(ImapClientTest, SearchArrivedSinceGoesByTheServersArrivalDay) {
  auto box = Dovecot().NewMailbox();
  auto put = [&](const char* date) {
    auto uid = box.Append("INBOX", "Subject: s\r\n\r\nx\r\n", {}, date);
    EXPECT_TRUE(uid) << uid.error().Text();
    return uid.value_or(0);
  };
  const uint32_t old = put("01-Jan-2020 10:00:00 +0000");
  const uint32_t mid = put("15-Mar-2021 12:00:00 +0000");
  const uint32_t late = put("02-Feb-2022 08:00:00 +0000");
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  using std::chrono::sys_days;
  // Midnight on the day mid arrived, so mid counts as arrived since it.
  const Timestamp march = Timestamp(sys_days(std::chrono::year(2021) / 3 / 15));
  struct Case {
    Timestamp since;
    uint32_t last_uid;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {march, 0, {mid, late}},
      {march, mid, {mid}},
      {Timestamp{}, mid, {old, mid}},
      {Timestamp{}, 0, {old, mid, late}},
  };
  for (const Case& c : cases) {
    auto found = client->SearchArrivedSince(TestContext(), "INBOX", c.since, c.last_uid);
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(*found, c.want) << c.last_uid;
  }
}

TEST(ImapClientTest, FetchBodyParsesTheWholeMessage) {
  auto box = Dovecot().NewMailbox();
  std::string message =
      "From: a@example.com\r\nSubject: body\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=XX\r\n\r\n"
      "--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPlain text {5}\r\n"
      "--XX\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n--XX--\r\n";
  auto uid = box.Append("INBOX", message);
  ASSERT_TRUE(uid);
  auto client = ConnectClient(box.ImapConfig("starttls"));
  ASSERT_TRUE(client);
  auto body = client->FetchBody(TestContext(), "INBOX", *uid);
  ASSERT_TRUE(body) << body.error().Text();
  // "{5}" in the text part is message content, not a literal; the trailing CRLF before the
  // boundary is not part of text_body.
  EXPECT_EQ(body->text_body, "Plain text {5}");
  // raw_headers ends without the CRLF that closes the last header line.
  EXPECT_EQ(body->raw_headers,
            "From: a@example.com\r\nSubject: body\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=XX");
  ASSERT_EQ(body->attachments.size(), 1u);
  EXPECT_EQ(body->attachments[0].filename, "r.pdf");
  // The base64 part comes back decoded.
  EXPECT_EQ(body->attachments[0].data, "%PDF-1.4");
  // BODY.PEEK leaves the message unread.
  auto envelopes = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(envelopes);
  EXPECT_FALSE(envelopes->envelopes[0].flags.is_read);
}

}  // namespace
}  // namespace nimbra::testing
