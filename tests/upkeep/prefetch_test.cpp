// The body prefetcher over the real Dovecot: new mail gets its bodies without the user asking,
// stored as opening would store them; the user's requests overtake a sync's long list; removing
// the account ends the work.
#include <ctime>
#include <future>

#include "access/access_fixture.h"
#include "backend/mailclient/sasl.h"
#include "backend/services/body_prefetcher.h"
#include "support/tcp_proxy.h"

namespace nimbra::testing {
namespace {

// The real factory, whose connections wait until the test opens the gate.
class GatedFactory : public MailClientFactory {
 public:
  // Every caller blocks on the shared gate until Open is called, then is counted and handed to the
  // real factory; the count rises before the real factory runs, so it also counts connections that
  // then fail.
  Result<std::unique_ptr<MailClient>> NewClient(const Context& ctx, const Account& account,
                                                const Credential& credential) override {
    gate_.wait();
    ++opened;
    return real.NewClient(ctx, account, credential);
  }
  // Call at most once: setting the promise a second time throws std::future_error.
  void Open() { opener_.set_value(); }

  DefaultMailClientFactory real;
  // Atomic because NewClient runs on the prefetcher's worker thread while the test body reads it.
  std::atomic<int> opened{0};

 private:
  std::promise<void> opener_;
  // Built from opener_, which works only because opener_ is declared, and so constructed, first;
  // every waiter shares this one future, so a single Open releases all current and later calls.
  std::shared_future<void> gate_{opener_.get_future().share()};
};

// A Date header of the current time: a sync hands only recent mail to the prefetcher.
std::string RecentDate() {
  // Uses the current UTC time, so the message always falls inside the depth a sync hands to the
  // prefetcher; the formatted header is about 40 characters, within the buffer.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S +0000\r\n", &tm);
  return text;
}

// A two-part message: the text part reads "See attached" and the second part is a base64
// attachment named data.bin; the Message-ID embeds the subject, so each subject gives a distinct
// id.
std::string WithAttachment(const std::string& subject) {
  return RecentDate() +
         "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: " + subject +
         "\r\nMessage-ID: <att-" + subject +
         "@example.com>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nSee attached\r\n--b\r\n"
         "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
         "filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         sasl::Base64Encode("some bytes") + "\r\n--b--\r\n";
}

class PrefetchTest : public AccessTest {
 protected:
  // The service drops its pointer before the prefetcher is destroyed, and the prefetcher goes
  // before the base TearDown, so its workers stop while the stores it holds references to still
  // exist.
  void TearDown() override {
    if (service_) service_->SetBodyPrefetcher(nullptr);
    prefetcher_.reset();
    AccessTest::TearDown();
  }
  // The factory passed in must outlive the returned prefetcher.
  std::unique_ptr<BodyPrefetcher> MakePrefetcher(MailClientFactory& factory) {
    return std::make_unique<BodyPrefetcher>(*accounts_, *folders_, *messages_, *access_, keychain_,
                                            factory, emitter_, log_.logger());
  }
  // Ids of the folder's messages whose bodies are stored, in the order MessagesIn returns them.
  std::vector<int64_t> Fetched(int64_t folder_id) {
    std::vector<int64_t> ids;
    for (const Message& m : MessagesIn(folder_id)) {
      if (m.content_fetched) ids.push_back(m.id);
    }
    return ids;
  }

  GatedFactory gated_;
  std::unique_ptr<BodyPrefetcher> prefetcher_;  // after the factories it uses
};

TEST_F(PrefetchTest, NewMailGetsItsBodyAfterASyncAsOpeningWouldStoreIt) {
  auto box = DovecotServer::Get().NewMailbox();
  const int64_t account = AddAccount(box);
  // With "onDemand", attachments are recorded but their files are not cached, which the check on
  // file_path relies on.
  ASSERT_TRUE(settings_->Set(ctx_, account, "attachment_policy", "onDemand"));
  // This sync runs with no prefetcher attached, so only mail delivered afterwards is handed over
  // by the second sync.
  Sync(account);
  prefetcher_ = MakePrefetcher(counting_);
  service_->SetBodyPrefetcher(prefetcher_.get());

  Deliver(box, "INBOX", MailText("plain", "Ann <ann@example.com>", RecentDate()));
  Deliver(box, "INBOX", WithAttachment("attached"));
  // Connections opened before this point are left out, so the later check covers only the second
  // sync and its prefetch.
  const int before = counting_.opened;
  Sync(account);
  ASSERT_TRUE(prefetcher_->WaitIdle(std::chrono::seconds(60)));
  const int64_t inbox = FolderAt(account, "INBOX").id;
  EXPECT_EQ(Fetched(inbox).size(), 2u);
  // The run's own connection did the work.
  EXPECT_EQ(counting_.opened, before);
  // One event listing both ids shows the two bodies came in a single batch.
  ASSERT_EQ(emitter_.Named("prefetch:complete").size(), 1u);
  EXPECT_EQ(emitter_.Named("prefetch:complete")[0].size(), 2u);

  for (const Message& m : MessagesIn(inbox)) {
    if (m.subject != "attached") continue;
    EXPECT_EQ(m.body_text.substr(0, 12), "See attached");
    auto records = attachments_->ListByMessage(ctx_, m.id);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    // "onDemand": listed, not cached.
    EXPECT_EQ((*records)[0].filename, "data.bin");
    EXPECT_TRUE((*records)[0].file_path.empty());
  }

  // Asking again for stored bodies (or unknown ids) queues nothing.
  prefetcher_->Prefetch(ctx_, {Fetched(inbox)[0], 987654});
  ASSERT_TRUE(prefetcher_->WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(emitter_.Named("prefetch:complete").size(), 1u);
}

TEST_F(PrefetchTest, TheUsersRequestOvertakesABackgroundList) {
  auto box = DovecotServer::Get().NewMailbox();
  for (int i = 0; i < 12; ++i) Deliver(box, "INBOX", MailText("bulk " + std::to_string(i)));
  Deliver(box, "INBOX", MailText("looked at"));
  const int64_t account = AddAccount(box);
  Sync(account);
  const int64_t inbox = FolderAt(account, "INBOX").id;
  std::vector<int64_t> background;
  int64_t looked_at = 0;
  for (const Message& m : MessagesIn(inbox)) {
    (m.subject == "looked at" ? looked_at : background.emplace_back()) = m.id;
  }

  prefetcher_ = MakePrefetcher(gated_);
  // The worker takes this list first and blocks in NewClient at the closed gate.
  ASSERT_TRUE(prefetcher_->Enqueue(account, background, BodyPrefetcher::Priority::Background));
  // The worker is connecting for the long list when the user's request comes in.
  ASSERT_TRUE(prefetcher_->Enqueue(account, {looked_at}));
  // Releases the single connection that the worker is waiting on.
  gated_.Open();
  ASSERT_TRUE(prefetcher_->WaitIdle(std::chrono::seconds(60)));

  const auto done = emitter_.Named("prefetch:complete");
  ASSERT_GE(done.size(), 2u);
  // done.size() marks "not found"; the loop adds up the background ids reported before the first
  // event equal to [looked_at]. Example: events [b1], [looked_at], [b2..b12] give user_event 1 and
  // background_before 1.
  size_t user_event = done.size();
  size_t background_before = 0;
  for (size_t i = 0; i < done.size(); ++i) {
    if (done[i] == nlohmann::json::array({looked_at})) {
      user_event = i;
      break;
    }
    background_before += done[i].size();
  }
  ASSERT_LT(user_event, done.size()) << nlohmann::json(done).dump();
  // At most the message in hand when it came in went first.
  EXPECT_LE(background_before, 1u);
  // The 12 bulk messages plus the one looked at.
  EXPECT_EQ(Fetched(inbox).size(), 13u);
  EXPECT_EQ(gated_.opened, 1);  // one connection for all of it
}

TEST_F(PrefetchTest, RemovingTheAccountEndsItsWork) {
  auto box = DovecotServer::Get().NewMailbox();
  for (int i = 0; i < 5; ++i) Deliver(box, "INBOX", MailText("m " + std::to_string(i)));
  const int64_t account = AddAccount(box);
  Sync(account);
  const int64_t inbox = FolderAt(account, "INBOX").id;
  std::vector<int64_t> ids;
  for (const Message& m : MessagesIn(inbox)) ids.push_back(m.id);

  prefetcher_ = MakePrefetcher(gated_);
  // Both priorities are queued while the worker is held at the gate, and StopAccount comes before
  // the gate opens, so the worker must drop all of it once connected.
  ASSERT_TRUE(prefetcher_->Enqueue(account, ids));
  ASSERT_TRUE(prefetcher_->Enqueue(account, ids, BodyPrefetcher::Priority::Background));
  prefetcher_->StopAccount(account);
  gated_.Open();
  ASSERT_TRUE(prefetcher_->WaitIdle(std::chrono::seconds(60)));
  EXPECT_TRUE(Fetched(inbox).empty());
  EXPECT_TRUE(emitter_.Named("prefetch:complete").empty());

  // A later request starts a new worker.
  ASSERT_TRUE(prefetcher_->Enqueue(account, {ids[0]}));
  ASSERT_TRUE(prefetcher_->WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(Fetched(inbox), std::vector<int64_t>{ids[0]});
}

TEST_F(PrefetchTest, MailOlderThanTheSyncDepthKeepsItsBodyOnTheServer) {
  auto box = DovecotServer::Get().NewMailbox();
  Deliver(box, "INBOX", MailText("of 2006"));
  Deliver(box, "INBOX", MailText("of today", "Ann <ann@example.com>", RecentDate()));
  const int64_t account = AddAccount(box);
  // Bodies are stored with unlimited depth; the depth shrinks only afterwards, so Prefetch itself
  // must leave the message without a recent Date unfetched.
  Sync(account);  // stored while the account kept all mail
  ASSERT_TRUE(settings_->Set(ctx_, account, "sync_depth", "1month"));
  const int64_t inbox = FolderAt(account, "INBOX").id;
  std::vector<int64_t> ids;
  int64_t today = 0;
  for (const Message& m : MessagesIn(inbox)) {
    ids.push_back(m.id);
    if (m.subject == "of today") today = m.id;
  }

  prefetcher_ = MakePrefetcher(counting_);
  prefetcher_->Prefetch(ctx_, ids);
  ASSERT_TRUE(prefetcher_->WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(Fetched(inbox), std::vector<int64_t>{today});
}

// About 3 KB whose last line names the message, with one attachment.
std::string LongWithAttachment(int i) {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    text += fmt::format("Line {} of message {} in the batch, long enough to fill.\r\n", line, i);
  }
  text += fmt::format("END {}", i);
  return fmt::format(
      "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: long {0}\r\n"
      "Message-ID: <long-{0}@example.com>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n{1}\r\n--b\r\n"
      "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"n{0}.txt\"\r\n\r\n"
      "note {0}\r\n--b--\r\n",
      i, text);
}

TEST_F(PrefetchTest, ABatchCutMidWayStoresOnlyWholeBodiesAndTheRestComesNextTime) {
  constexpr int kMessages = 60;
  auto box = DovecotServer::Get().NewMailbox();
  for (int i = 0; i < kMessages; ++i) Deliver(box, "INBOX", LongWithAttachment(i));
  // A proxy in front of Dovecot's IMAP port lets the test break off the server's answer.
  TcpProxy proxy(DovecotServer::Get().ImapPort());
  const int64_t account = AddAccount(box, "imap", proxy.Port());
  Sync(account);
  const int64_t inbox = FolderAt(account, "INBOX").id;
  std::vector<int64_t> ids;
  for (const Message& m : MessagesIn(inbox)) ids.push_back(m.id);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kMessages));

  // Every body that is stored is whole and has its attachment; the others have neither.
  auto expect_consistent = [&] {
    for (const Message& m : MessagesIn(inbox)) {
      auto full = messages_->GetByID(ctx_, m.id);
      ASSERT_TRUE(full);
      auto records = attachments_->ListByMessage(ctx_, m.id);
      ASSERT_TRUE(records);
      if (!full->content_fetched) {
        EXPECT_TRUE(records->empty()) << m.subject;
        continue;
      }
      const std::string n = m.subject.substr(5);
      EXPECT_NE(full->body_text.find("END " + n), std::string::npos) << m.subject;
      ASSERT_EQ(records->size(), 1u) << m.subject;
      EXPECT_EQ((*records)[0].filename, "n" + n + ".txt");
    }
  };

  prefetcher_ = MakePrefetcher(counting_);
  // The answer to the batch's one fetch breaks off some way into the bodies.
  proxy.CutAfter("BODY.PEEK[]", 100'000);
  ASSERT_TRUE(prefetcher_->Enqueue(account, ids, BodyPrefetcher::Priority::Background));
  ASSERT_TRUE(prefetcher_->WaitIdle(std::chrono::seconds(60)));
  // One cut means the batch's single BODY.PEEK[] fetch was the one broken off.
  EXPECT_EQ(proxy.Cuts(), 1);
  const size_t first = Fetched(inbox).size();
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, static_cast<size_t>(kMessages));
  expect_consistent();

  proxy.CutAfter("", 0);
  prefetcher_->Prefetch(ctx_, ids);
  ASSERT_TRUE(prefetcher_->WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(Fetched(inbox).size(), static_cast<size_t>(kMessages));
  expect_consistent();
  // The second request asked only for what the first left.
  const auto done = emitter_.Named("prefetch:complete");
  ASSERT_EQ(done.size(), 2u);
  // The second event lists only what the first run left: if 25 were stored the first time, it
  // lists 35.
  EXPECT_EQ(done[1].size(), kMessages - first);
}

}  // namespace
}  // namespace nimbra::testing
