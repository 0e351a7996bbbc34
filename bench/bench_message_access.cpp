// Opening messages and the first page of the unified inbox, as the user interface asks for them:
// - OpenCached: GetMessage + GetMessageHTMLWithCID of a message whose body and inline image are
//   in the store and the cache (no network).
// - FirstFetch: FetchMessageBody of a 1 MB message with attachments, from the server, parsed,
//   stored and cached; RawFetchFloor: the same message's UID FETCH BODY.PEEK[] read off the wire
//   and framed, nothing parsed or kept, in a session kept open; RawFetchFloorFreshSession: the
//   same over a session of its own, as a first fetch must open one (the floor it compares with).
// - UnifiedInboxFirstPage: ListUnifiedMessages("inbox", 50) over 5 accounts holding
//   NIMBRA_BENCH_UNIFIED messages in total (default 1,000,000).
// Figures only; the CPU column beside the wall time shows how loaded the machine was.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/mailclient/mail_client_factory.h"
#include "backend/mailclient/sasl.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_attachment_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/services/attachment_store.h"
#include "backend/services/event_emitter.h"
#include "backend/services/message_access_service.h"
#include "backend/services/sync_service.h"
#include "bench_raw_session.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra {
namespace {

class NoEvents : public EventEmitter {
 public:
  void Emit(std::string_view, const nlohmann::json&) override {}
};

std::shared_ptr<Logger> Quiet() {
  static auto logger = std::make_shared<Logger>(LogLevel::Error, Logger::Format::Text, false);
  return logger;
}

// Base64 in lines of 76 characters, as mail carries it.
std::string Base64Lines(std::string_view data) {
  const std::string flat = sasl::Base64Encode(data);
  std::string out;
  for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
  return out;
}

// About 1 MB: HTML with an inline image, a PDF-sized and a text attachment.
std::string LargeMessage() {
  auto blob = [](size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
    return s;
  };
  std::string html = "<html><body><p>Quarterly figures</p><img src=\"cid:logo@x\">";
  for (int i = 0; i < 400; ++i) html += "<p>Paragraph " + std::to_string(i) + " of the report.</p>";
  html += "</body></html>";
  return "From: Ann <ann@example.com>\r\nTo: Bob <bob@example.org>\r\nSubject: big report\r\n"
         "Date: Mon, 2 Jan 2006 15:04:05 -0700\r\nMessage-ID: <big@example.com>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=outer\r\n\r\n"
         "--outer\r\nContent-Type: multipart/related; boundary=inner\r\n\r\n"
         "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
         html +
         "\r\n--inner\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\n"
         "Content-Disposition: inline; filename=logo.png\r\nContent-Transfer-Encoding: "
         "base64\r\n\r\n" +
         Base64Lines(blob(20 * 1024, 3)) +
         "\r\n--inner--\r\n--outer\r\nContent-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename=report.pdf\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines(blob(600 * 1024, 7)) +
         "\r\n--outer\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; "
         "filename=data.csv\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines(blob(140 * 1024, 11)) + "\r\n--outer--\r\n";
}

// One account over the test Dovecot with the large message synced; built once per process.
struct Mail {
  testing::TempDir dir;
  testing::TestMailbox box;
  testing::MemoryKeychain keychain;
  DefaultMailClientFactory factory;
  NoEvents events;
  std::unique_ptr<Database> db;
  std::unique_ptr<SqlAccountRepository> accounts;
  std::unique_ptr<SqlFolderRepository> folders;
  std::unique_ptr<SqlMessageRepository> messages;
  std::unique_ptr<SqlAttachmentRepository> attachments;
  std::unique_ptr<AttachmentStore> store;
  std::unique_ptr<MessageAccessService> access;
  int64_t message_id = 0;
};

Mail& TheMail() {
  static Mail* mail = [] {
    auto* m = new Mail();  // lives for the process: the benchmarks share it
    m->box = testing::DovecotServer::Get().NewMailbox();
    if (!m->box.Append("INBOX", LargeMessage())) std::abort();
    auto db = OpenMigratedDatabase(m->dir.Path());
    if (!db) std::abort();
    m->db = std::move(*db);
    m->accounts = std::make_unique<SqlAccountRepository>(*m->db, Quiet());
    m->folders = std::make_unique<SqlFolderRepository>(*m->db, Quiet());
    m->messages = std::make_unique<SqlMessageRepository>(*m->db, Quiet());
    m->attachments = std::make_unique<SqlAttachmentRepository>(*m->db, Quiet());
    m->store = std::make_unique<AttachmentStore>(m->dir.Path() / "attachments");
    Account account{.display_name = "Bench",
                    .email_address = m->box.User() + "@example.test",
                    .account_type = "imap",
                    .username = m->box.User(),
                    .imap_host = "127.0.0.1",
                    .imap_port = testing::DovecotServer::Get().ImapPort(),
                    .imap_security = "none",
                    .smtp_host = "127.0.0.1",
                    .smtp_port = 25,
                    .smtp_security = "none"};
    if (!m->accounts->Create(Context(), account)) std::abort();
    m->keychain.Set(account.email_address, m->box.Password());
    SyncService sync(*m->accounts, *m->folders, *m->messages, *m->attachments, m->keychain,
                     m->factory, Quiet(), m->events);
    if (!sync.SyncAccountSync(Context(), account.id)) std::abort();
    auto inbox = m->folders->GetByAccountAndPath(Context(), account.id, "INBOX");
    if (!inbox) std::abort();
    auto list = m->messages->ListByFolder(Context(), inbox->id, {});
    if (!list || list->size() != 1) std::abort();
    m->message_id = list->front().id;
    m->access = std::make_unique<MessageAccessService>(*m->accounts, *m->folders, *m->messages,
                                                       *m->attachments, *m->store, m->keychain,
                                                       m->factory, Quiet());
    return m;
  }();
  return *mail;
}

// Forgets the body and the cached attachments, so that the next opening fetches again.
void Unfetch(Mail& m) {
  (void)m.db->With([&](SQLite::Database& c) {
    c.exec("UPDATE messages SET content_fetched = 0 WHERE id = " + std::to_string(m.message_id));
    c.exec("DELETE FROM attachments WHERE message_id = " + std::to_string(m.message_id));
  });
  (void)m.store->DeleteForMessage(m.message_id);
}

void BM_FirstFetch(benchmark::State& state) {
  Mail& m = TheMail();
  for (auto _ : state) {
    state.PauseTiming();
    Unfetch(m);
    state.ResumeTiming();
    auto opened = m.access->FetchMessageBody(Context(), m.message_id);
    if (!opened) state.SkipWithError(opened.error().Text().c_str());
    benchmark::DoNotOptimize(opened);
  }
}

void BM_RawFetchFloor(benchmark::State& state) {
  bench::RawSession session(TheMail().box);
  // A fresh connection per opening is what FetchMessageBody pays too; here the floor keeps one
  // session and selects again, so it is the lower bound of the transfer alone.
  for (auto _ : state) {
    session.Run("b", "SELECT INBOX");
    session.Run("c", "UID FETCH 1 (BODY.PEEK[])");
  }
}

// The same fetch over a session of its own, as a first opening has no open session to use:
// dial, greeting, LOGIN, SELECT, UID FETCH, LOGOUT. The fair floor for FirstFetch.
void BM_RawFetchFloorFreshSession(benchmark::State& state) {
  const Mail& m = TheMail();
  for (auto _ : state) {
    bench::RawSession session(m.box);
    session.Run("b", "SELECT INBOX");
    session.Run("c", "UID FETCH 1 (BODY.PEEK[])");
    session.Run("d", "LOGOUT");
  }
}

void BM_OpenCached(benchmark::State& state) {
  Mail& m = TheMail();
  if (!m.access->FetchMessageBody(Context(), m.message_id)) std::abort();
  for (auto _ : state) {
    auto message = m.access->GetMessage(Context(), m.message_id);
    auto html = m.access->GetMessageHTMLWithCID(Context(), m.message_id);
    if (!message || !html) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(html);
  }
}

// Five accounts' inboxes with `total` messages between them, built once per process.
struct Unified {
  testing::TempDir dir;
  testing::MemoryKeychain keychain;
  DefaultMailClientFactory factory;
  std::unique_ptr<Database> db;
  std::unique_ptr<SqlAccountRepository> accounts;
  std::unique_ptr<SqlFolderRepository> folders;
  std::unique_ptr<SqlMessageRepository> messages;
  std::unique_ptr<SqlAttachmentRepository> attachments;
  std::unique_ptr<AttachmentStore> store;
  std::unique_ptr<MessageAccessService> access;
  double fill_seconds = 0;
};

Unified& TheUnified(int64_t total) {
  static Unified* u = [total] {
    auto* s = new Unified();
    auto db = OpenMigratedDatabase(s->dir.Path());
    if (!db) std::abort();
    s->db = std::move(*db);
    s->accounts = std::make_unique<SqlAccountRepository>(*s->db, Quiet());
    s->folders = std::make_unique<SqlFolderRepository>(*s->db, Quiet());
    s->messages = std::make_unique<SqlMessageRepository>(*s->db, Quiet());
    s->attachments = std::make_unique<SqlAttachmentRepository>(*s->db, Quiet());
    s->store = std::make_unique<AttachmentStore>(s->dir.Path() / "attachments");
    s->access = std::make_unique<MessageAccessService>(*s->accounts, *s->folders, *s->messages,
                                                       *s->attachments, *s->store, s->keychain,
                                                       s->factory, Quiet());
    const auto t0 = std::chrono::steady_clock::now();
    int64_t inboxes[5];
    int64_t account_ids[5];
    for (int a = 0; a < 5; ++a) {
      Account account{.display_name = "A",
                      .email_address = fmt::format("u{}@example.com", a),
                      .account_type = "imap",
                      .username = "u",
                      .smtp_host = "s",
                      .smtp_port = 465,
                      .smtp_security = "ssl"};
      if (!s->accounts->Create(Context(), account)) std::abort();
      Folder inbox{
          .account_id = account.id, .name = "INBOX", .full_path = "INBOX", .folder_type = "inbox"};
      if (!s->folders->Create(Context(), inbox)) std::abort();
      inboxes[a] = inbox.id;
      account_ids[a] = account.id;
    }
    const auto start = std::chrono::sys_days(std::chrono::year{2016} / 1 / 1);
    constexpr int64_t kBatch = 5000;
    for (int64_t done = 0; done < total; done += kBatch) {
      std::vector<Message> batch;
      for (int64_t i = done; i < std::min(total, done + kBatch); ++i) {
        const int a = static_cast<int>(i % 5);
        batch.push_back(Message{
            .account_id = account_ids[a],
            .folder_id = inboxes[a],
            .message_id = fmt::format("<{}@bench>", i),
            .uid = i / 5 + 1,
            .subject = fmt::format("Subject {}", i),
            .from_address = fmt::format("sender{}@example.com", i % 997),
            .from_name = "Sender",
            .to_addresses = R"([{"name":"U","address":"u@example.com"}])",
            .date = Timestamp(start) + std::chrono::seconds(i * 300),
            .size = 4000,
            .is_read = i % 4 != 0,
            .preview_text = "The quarterly figures are attached below.",
        });
      }
      if (!s->messages->BulkCreate(Context(), batch)) std::abort();
    }
    s->fill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    (void)s->db->With([](SQLite::Database& c) { c.exec("PRAGMA optimize"); });
    return s;
  }();
  return *u;
}

void BM_UnifiedInboxFirstPage(benchmark::State& state) {
  Unified& u = TheUnified(state.range(0));
  for (auto _ : state) {
    auto page = u.access->ListUnifiedMessages(Context(), {.folder_type = "inbox", .limit = 50});
    if (!page || page->messages.size() != 50) state.SkipWithError("short page");
    benchmark::DoNotOptimize(page);
  }
  state.counters["fill_s"] = u.fill_seconds;
}

int64_t UnifiedTotal() {
  const char* env = std::getenv("NIMBRA_BENCH_UNIFIED");
  return env ? std::atoll(env) : 1000000;
}

}  // namespace
}  // namespace nimbra

BENCHMARK(nimbra::BM_OpenCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(nimbra::BM_RawFetchFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(nimbra::BM_RawFetchFloorFreshSession)->Unit(benchmark::kMillisecond);
BENCHMARK(nimbra::BM_FirstFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(nimbra::BM_UnifiedInboxFirstPage)
    ->Arg(nimbra::UnifiedTotal())
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
