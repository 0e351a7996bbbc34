// IMAPClient against the suite's Dovecot seen through a relay that misbehaves: a server that
// stops answering, one that answers slowly, one whose answers arrive damaged, and the plain
// form of the server (no CONDSTORE, QRESYNC or LIST extensions).
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "backend/mailclient/imap/session.h"
#include "backend/mailclient/imap_client.h"
#include "backend/mailclient/net/connection.h"
#include "imap/imap_test_util.h"
#include "support/tcp_proxy.h"

namespace nimbra::testing {
namespace {

using namespace std::chrono_literals;

// A mailbox with `n` messages in INBOX (UIDs 1..n) behind a relay; the client speaks to the
// relay with a short inactivity time-out.
struct Relayed {
  // Messages are appended directly on the server, not through the relay, so INBOX holds UIDs 1 to
  // n.
  explicit Relayed(int n) : box(Dovecot().NewMailbox()), proxy(Dovecot().ImapPort()) {
    for (int i = 1; i <= n; ++i)
      EXPECT_TRUE(box.Append("INBOX", ShortMessage("m" + std::to_string(i))));
  }
  // The short default time-out keeps the stall cases quick; tests that must not time out pass a
  // longer one.
  std::unique_ptr<IMAPClient> Connect(std::chrono::milliseconds timeout = 500ms) {
    auto config = box.ImapConfig();
    config.port = proxy.Port();
    config.timeout = timeout;
    return ConnectClient(config);
  }
  TestMailbox box;
  TcpProxy proxy;
};

std::vector<uint32_t> UIDs(const FetchEnvelopesResult& r) {
  std::vector<uint32_t> out;
  for (const auto& e : r.envelopes) out.push_back(e.uid);
  return out;
}

TEST(ImapRobustnessTest, SilenceTimesOutButASlowServerDoesNot) {
  {
    SCOPED_TRACE("stall in the middle of a fetch");
    Relayed r(2);
    auto client = r.Connect();
    ASSERT_TRUE(client);
    // The relay holds back the answer to UID FETCH, so the client hears nothing until its
    // time-out; the error is both a time-out and a broken connection, and the client then refuses
    // ListFolders.
    r.proxy.StallOn("UID FETCH");
    auto got = client->FetchEnvelopes(TestContext(), "INBOX", 0);
    ASSERT_FALSE(got);
    EXPECT_TRUE(is(got.error(), net::ErrTimeout)) << got.error().Text();
    EXPECT_TRUE(is(got.error(), ErrConnectionBroken)) << got.error().Text();
    EXPECT_FALSE(client->ListFolders(TestContext()));  // nothing more over this connection
  }
  {
    // Each byte comes well within the time-out; the whole answer takes far longer than it.
    SCOPED_TRACE("one byte at a time");
    Relayed r(1);
    auto client = r.Connect(400ms);
    ASSERT_TRUE(client);
    // Each byte arrives 25 ms after the last, well inside the 400 ms time-out, so the time-out
    // counts silence between bytes, not the length of the whole answer.
    r.proxy.DripOn("STATUS", 25ms);
    auto status = client->GetFolderStatus(TestContext(), "INBOX");
    ASSERT_TRUE(status) << status.error().Text();
    EXPECT_EQ(status->message_count, 1);
  }
}

TEST(ImapRobustnessTest, CancellationInterruptsABlockedRead) {
  Relayed r(1);
  // A 60-second time-out leaves cancellation as the only thing that ends the blocked read soon.
  auto client = r.Connect(60s);
  ASSERT_TRUE(client);
  r.proxy.StallOn("UID FETCH");
  auto [ctx, cancel] = Context::WithCancel(TestContext());
  std::thread stopper([&, cancel = cancel] {
    // Cancels only once the relay reports that the stall has begun, so the cancel reaches a read
    // already blocked.
    if (r.proxy.WaitForStall()) cancel();
  });
  auto got = client->FetchEnvelopes(ctx, "INBOX", 0);
  stopper.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrCanceled)) << got.error().Text();
}

// 256 KiB of bytes that are no IMAP at all.
std::string Garbage() {
  // A fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  std::string out(256 * 1024, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

TEST(ImapRobustnessTest, DamagedAnswerFailsTheFetchAndTheConnection) {
  struct Case {
    const char* name;
    TcpProxy::LineRewriter rewrite;
    const Sentinel* cause;
  } cases[] = {
      {"garbage instead of the answer",
       [sent = false](const std::string& line) mutable {
         if (sent) return std::string();
         sent = true;
         return Garbage() + line;
       },
       nullptr},
      {"literal of 2^64 + 1 bytes",
       [](const std::string& line) {
         size_t open = line.rfind('{');
         if (!line.starts_with("* ") || open == std::string::npos) return line;
         return line.substr(0, open) + "{18446744073709551617}\r\n";
       },
       &net::ErrTooLarge},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Relayed r(3);
    auto client = r.Connect();
    ASSERT_TRUE(client);
    r.proxy.RewriteOn("UID FETCH", c.rewrite);
    auto got = client->FetchEnvelopes(TestContext(), "INBOX", 0);
    ASSERT_FALSE(got) << "a damaged answer must not read as " << got->envelopes.size()
                      << " envelopes";
    EXPECT_TRUE(is(got.error(), ErrConnectionBroken)) << got.error().Text();
    if (c.cause) {
      EXPECT_TRUE(is(got.error(), *c.cause)) << got.error().Text();
    }
  }
}

// Damages the RFC822.SIZE of message 3's FETCH data, `times` times; framing stays intact.
TcpProxy::LineRewriter BreakThird(int times) {
  // Inserts "x" right after "RFC822.SIZE " (12 characters) in message 3's FETCH line, so its size
  // no longer parses while the line and any literal counts stay intact.
  return [left = times](const std::string& line) mutable {
    if (left == 0 || !line.starts_with("* 3 FETCH") ||
        line.find("RFC822.SIZE ") == std::string::npos)
      return line;
    --left;
    std::string out = line;
    out.replace(out.find("RFC822.SIZE ") + 12, 0, "x");
    return out;
  };
}

// Damaged once, the client asks for UID 3 alone and reads it; damaged every time, UID 3 lands in
// unreadable_uids, the other four still come back, and the connection stays usable.
TEST(ImapRobustnessTest, UnreadableMessageIsAskedForAloneThenReported) {
  {
    SCOPED_TRACE("reads when asked again");
    Relayed r(5);
    auto client = r.Connect();
    ASSERT_TRUE(client);
    r.proxy.RewriteOn("UID FETCH", BreakThird(1));
    auto got = client->FetchEnvelopes(TestContext(), "INBOX", 0);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(UIDs(*got), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(got->envelopes[2].subject, "m3");
    EXPECT_TRUE(got->unreadable_uids.empty());
  }
  {
    SCOPED_TRACE("never reads");
    Relayed r(5);
    auto client = r.Connect();
    ASSERT_TRUE(client);
    r.proxy.RewriteOn("UID FETCH", BreakThird(1000));
    auto got = client->FetchEnvelopes(TestContext(), "INBOX", 0);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(UIDs(*got), (std::vector<uint32_t>{1, 2, 4, 5}));
    EXPECT_EQ(got->unreadable_uids, std::vector<uint32_t>{3});
    // The connection is still good.
    EXPECT_TRUE(client->GetFolderStatus(TestContext(), "INBOX"));
  }
}

TEST(ImapRobustnessTest, CeilingsDependOnTheCommand) {
  // A header-field literal of 2 MiB is more than any envelope fetch needs; the same size is
  // an ordinary message body.
  Relayed r(0);
  std::string big = ShortMessage("big", "", std::string(2 * 1024 * 1024, 'a') + "\r\n");
  ASSERT_TRUE(r.box.Append("INBOX", big));
  auto client = r.Connect(60s);
  ASSERT_TRUE(client);
  auto body = client->FetchBody(TestContext(), "INBOX", 1);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_GT(body->text_body.size(), 2u * 1024 * 1024);
  r.proxy.RewriteOn("UID FETCH", [](const std::string& line) {
    size_t open = line.rfind('{');
    if (!line.starts_with("* ") || open == std::string::npos) return line;
    // A literal of 3000000 bytes in an envelope fetch exceeds that command's ceiling and fails as
    // ErrTooLarge.
    return line.substr(0, open) + "{3000000}\r\n";
  });
  auto envelopes = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_FALSE(envelopes);
  EXPECT_TRUE(is(envelopes.error(), net::ErrTooLarge)) << envelopes.error().Text();
}

TEST(ImapRobustnessTest, PlainServerListsSubscriptionsAndReportsFlagsAndExpunges) {
  auto box = Dovecot().NewMailbox();
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(box.Append("INBOX", ShortMessage("p" + std::to_string(i))));
  ASSERT_TRUE(box.CreateFolder("Later"));
  ASSERT_TRUE(box.Command("SUBSCRIBE Later"));
  ASSERT_TRUE(box.CreateFolder("Elsewhere"));
  auto config = box.ImapConfig();
  // kPlainHost reaches the form of the server without CONDSTORE, QRESYNC or LIST extensions, which
  // the client sees as no CONDSTORE support.
  config.host = DovecotServer::kPlainHost;
  auto client = ConnectClient(config);
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->SupportsCondStore());

  auto folders = client->ListFolders(TestContext());
  ASSERT_TRUE(folders) << folders.error().Text();
  std::map<std::string, bool> subscribed;
  for (const auto& f : *folders) subscribed[f.full_path] = f.subscribed;
  EXPECT_TRUE(subscribed.at("Later"));
  EXPECT_TRUE(subscribed.at("Sent"));
  // Subscriptions still come back without the LIST extensions: Later and Sent are subscribed,
  // Elsewhere is not.
  EXPECT_FALSE(subscribed.at("Elsewhere"));

  ASSERT_TRUE(box.Command("SELECT INBOX"));
  ASSERT_TRUE(box.Command("UID STORE 2 +FLAGS (\\Seen \\Flagged)"));
  ASSERT_TRUE(box.Command("UID STORE 3 +FLAGS (\\Deleted)"));
  ASSERT_TRUE(box.Command("UID EXPUNGE 3"));
  auto snapshot = client->FetchFlags(TestContext(), "INBOX", 4);
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  // UID 3 was expunged outside the client, so the snapshot holds UIDs 1, 2 and 4, with UID 2 read
  // and starred.
  ASSERT_EQ(snapshot->messages.size(), 3u);
  EXPECT_EQ(snapshot->messages[0].uid, 1u);
  EXPECT_EQ(snapshot->messages[1].uid, 2u);
  EXPECT_EQ(snapshot->messages[1].flags, (MessageFlags{.is_read = true, .is_starred = true}));
  EXPECT_EQ(snapshot->messages[2].uid, 4u);
}

TEST(ImapRobustnessTest, QresyncFetchNamesExpungedUIDs) {
  auto box = Dovecot().NewMailbox();
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(box.Append("INBOX", ShortMessage("q" + std::to_string(i))));
  auto client = ConnectClient(box.ImapConfig());
  ASSERT_TRUE(client);
  auto before = client->FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(before);
  ASSERT_TRUE(box.Command("SELECT INBOX"));
  ASSERT_TRUE(box.Command("UID STORE 2,4 +FLAGS (\\Deleted)"));
  // Expunging 2 and 4 outside the client; a CHANGEDSINCE fetch from the earlier snapshot then
  // names them in vanished, expanded here range by range, and exists drops from 5 to 3.
  ASSERT_TRUE(box.Command("EXPUNGE"));
  auto after = client->FetchEnvelopes(
      TestContext(), "INBOX", 0, FetchEnvelopesOptions{.changed_since = before->highest_mod_seq});
  ASSERT_TRUE(after) << after.error().Text();
  ASSERT_TRUE(after->vanished.has_value());
  std::vector<uint32_t> gone;
  for (const UIDRange& range : *after->vanished)
    for (uint32_t u = range.first; u <= range.last; ++u) gone.push_back(u);
  EXPECT_EQ(gone, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(after->exists, 3u);
}

}  // namespace
}  // namespace nimbra::testing
