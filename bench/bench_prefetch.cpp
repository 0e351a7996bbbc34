// The body prefetcher against the transfer floor, over the tests' Dovecot:
// - Prefetch: NIMBRA_BENCH_PREFETCH messages (default 5,000) of about 10 KB each, queued in one
//   request, fetched in batches of one UID FETCH each over one kept connection, parsed and
//   stored with their previews a few per transaction. Meanwhile a reader opens stored messages with
//   GetMessage every 5 ms; the counters give its slowest and 99th-percentile answer.
// - RawFetchFloor: one UID FETCH 1:* (BODY.PEEK[]) of the same messages read off the wire and
//   framed, nothing parsed or kept, in a session kept open.
// Figures only.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/mailclient/mail_client_factory.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_attachment_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/services/attachment_store.h"
#include "backend/services/body_prefetcher.h"
#include "backend/services/event_emitter.h"
#include "backend/services/message_access_service.h"
#include "backend/services/sync_service.h"
#include "bench_mailbox.h"
#include "bench_raw_session.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra {
namespace {

// Discards every event so emitting costs nothing during the measured runs.
class NoEvents : public EventEmitter {
 public:
  void Emit(std::string_view, const nlohmann::json&) override {}
};

// One shared logger at Error level, so setup and runs stay quiet.
std::shared_ptr<Logger> Quiet() {
  static auto logger = std::make_shared<Logger>(LogLevel::Error, Logger::Format::Text, false);
  return logger;
}

// CPU time of this process (prefetch worker, reader and all), which load on a shared machine
// does not inflate the way it does wall time.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  // Combines seconds and nanoseconds into milliseconds: 2 s and 500,000,000 ns give 2,500 ms.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int Count() {
  const char* env = std::getenv("NIMBRA_BENCH_PREFETCH");
  // An unset variable gives 5,000; atoi reads "200" as 200 and non-numeric text as 0.
  return env ? std::atoi(env) : 5000;
}

// About 10 KB of plain text.
std::string TenKilobytes(int i) {
  std::string body;
  // Appends numbered lines until the body reaches at least 10,240 bytes; body.size() / 64 labels
  // lines only approximately, not by exact count.
  while (body.size() < 10 * 1024) {
    body += fmt::format("Line {} of message {}: the figures for the quarter, as agreed.\r\n",
                        body.size() / 64, i);
  }
  // Index 0 is reused across headers, so sender, subject and Message-ID differ for every message.
  return fmt::format(
      "From: Sender {0} <s{0}@example.com>\r\nTo: Reader <reader@example.org>\r\n"
      "Subject: Report {0}\r\nDate: Mon, 2 Jan 2006 15:04:05 -0700\r\n"
      "Message-ID: <p{0}@bench.example.com>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n{1}",
      i, body);
}

// Everything the prefetch benchmarks share: the mailbox, database, repositories and access
// service, with the ids of all synced INBOX messages.
struct Store {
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
  int64_t account_id = 0;
  std::vector<int64_t> ids;
};

Store& TheStore() {
  static Store* s = [] {
    // Never deleted, so the repositories and database stay valid until the process exits.
    auto* m = new Store();  // lives for the process
    m->box = testing::DovecotServer::Get().NewMailbox();
    bench::FillMaildir(m->box, "INBOX", Count(), TenKilobytes);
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
    m->account_id = account.id;
    m->keychain.Set(account.email_address, m->box.Password());
    SyncService sync(*m->accounts, *m->folders, *m->messages, *m->attachments, m->keychain,
                     m->factory, Quiet(), m->events);
    // Syncing first creates the message rows the prefetcher later fills, so every id below exists
    // before any timed run.
    if (!sync.SyncAccountSync(Context(), account.id)) std::abort();
    auto inbox = m->folders->GetByAccountAndPath(Context(), account.id, "INBOX");
    if (!inbox) std::abort();
    auto list = m->messages->ListByFolder(Context(), inbox->id, {});
    if (!list || static_cast<int>(list->size()) != Count()) std::abort();
    // The ids keep the order ListByFolder returned; the reader and the prefetcher both use this
    // list.
    for (const Message& msg : *list) m->ids.push_back(msg.id);
    m->access = std::make_unique<MessageAccessService>(*m->accounts, *m->folders, *m->messages,
                                                       *m->attachments, *m->store, m->keychain,
                                                       m->factory, Quiet());
    return m;
  }();
  return *s;
}

void BM_Prefetch(benchmark::State& state) {
  Store& s = TheStore();
  std::vector<double> waits_ms;
  std::vector<double> cpu_ms;
  for (auto _ : state) {
    // The reset and the reader's start stay outside the timed region.
    state.PauseTiming();
    (void)s.db->With([&](SQLite::Database& c) {
      // Clearing the fetched flag and bodies makes every iteration prefetch all messages again
      // rather than finding them done.
      c.exec("UPDATE messages SET content_fetched = 0, body_text = '', body_html = ''");
      // The reset's own log is not the prefetch's work.
      c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    // A fresh prefetcher per iteration, so none of its state carries over between iterations.
    BodyPrefetcher prefetcher(*s.accounts, *s.folders, *s.messages, *s.access, s.keychain,
                              s.factory, s.events, Quiet());
    std::atomic<bool> done{false};
    // Only this thread appends to waits_ms while it runs; the main thread reads it after join, and
    // samples gather across all iterations.
    std::thread reader([&] {
      size_t i = 0;
      while (!done) {
        const auto start = std::chrono::steady_clock::now();
        // Cycles through the ids in order, wrapping at the end.
        benchmark::DoNotOptimize(s.access->GetMessage(Context(), s.ids[i++ % s.ids.size()]));
        waits_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        // The 5 ms pause sets the sampling rate and keeps the reader from competing continuously.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    state.ResumeTiming();
    // CPU time covers just enqueue to idle, in every thread of the process.
    const double cpu_start = ProcessCpuMs();
    prefetcher.Enqueue(s.account_id, s.ids, BodyPrefetcher::Priority::Background);
    // A 30-minute limit keeps a stalled prefetch from blocking the run forever.
    if (!prefetcher.WaitIdle(std::chrono::minutes(30))) state.SkipWithError("prefetch hung");
    cpu_ms.push_back(ProcessCpuMs() - cpu_start);
    state.PauseTiming();
    // Stopping the reader is untimed, so its last sleep does not count.
    done = true;
    reader.join();
    state.ResumeTiming();
  }
  std::sort(waits_ms.begin(), waits_ms.end());
  std::sort(cpu_ms.begin(), cpu_ms.end());
  // Upper middle for even counts; with three iterations, index 1 of the sorted values.
  if (!cpu_ms.empty()) state.counters["cpu_ms_median"] = cpu_ms[cpu_ms.size() / 2];
  if (!waits_ms.empty()) {
    state.counters["get_message_max_ms"] = waits_ms.back();
    // 1,000 samples give index 990; 50 samples give index 49, the maximum.
    state.counters["get_message_p99_ms"] = waits_ms[waits_ms.size() * 99 / 100];
  }
  // An iteration-invariant rate multiplies by iterations and divides by elapsed time, so this
  // reports messages fetched per second.
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(Count()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RawFetchFloor(benchmark::State& state) {
  // The first call to TheStore builds the mailbox and syncs it here, outside the timed loop.
  bench::RawSession session(TheStore().box);
  // Selected once so each iteration sends only the fetch.
  session.Run("b", "SELECT INBOX");
  // BODY.PEEK leaves the \Seen flag alone, so repeated fetches do not change the mailbox; the tag
  // can repeat because Run waits for each tagged answer.
  for (auto _ : state) session.Run("c", "UID FETCH 1:* (BODY.PEEK[])");
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(Count()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace
}  // namespace nimbra

// Registered first, so it runs before the prefetch benchmark.
BENCHMARK(nimbra::BM_RawFetchFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
// Three fixed iterations, each a full prefetch of every message.
BENCHMARK(nimbra::BM_Prefetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
