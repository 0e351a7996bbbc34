// A first sync of a large Dovecot inbox through SyncService (envelopes only, into a real store)
// and a re-sync with nothing changed, on the full server (QRESYNC: the folder is skipped or
// asked only for changes) and on its plain form (no CONDSTORE: every re-sync lists the UIDs
// and flags of the whole folder), against the floor of the same UID FETCH read and framed but
// not parsed. Messages: NIMBRA_BENCH_MESSAGES (50,000). Reports wall and CPU time per run (the
// CPU time is this process's sync thread; Dovecot's share is not in it) and the process's peak
// resident memory. Also: a first sync stopped half-way and resumed (how much the second run
// fetches), and a re-sync without changes of an account of ten folders.
#include <cstdlib>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/mailclient/imap/message_data.h"
#include "backend/mailclient/imap/response_reader.h"
#include "backend/mailclient/imap_client.h"
#include "backend/mailclient/mail_client_factory.h"
#include "backend/mailclient/net/connection.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_attachment_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/sync_service.h"
#include "bench_imap_floor.h"
#include "bench_mailbox.h"
#include "bench_memory.h"
#include "support/dovecot_server.h"
#include "support/memory_keychain.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra {
namespace {

using bench::Mailbox;
using bench::MessageCount;
using testing::DovecotServer;
using testing::TestMailbox;

class CountingEmitter : public EventEmitter {
 public:
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    if (name != "sync:progress") return;
    last_status = payload["status"];
    if (on_progress) on_progress(payload);
  }
  std::string last_status;
  std::function<void(const nlohmann::json&)> on_progress;
};

// A fresh store and account for one measured first sync (and its re-syncs).
struct Store {
  testing::TempDir dir;
  std::shared_ptr<Logger> logger =
      std::make_shared<Logger>(LogLevel::Error, Logger::Format::Json, false);
  std::unique_ptr<Database> db;
  std::unique_ptr<SqlAccountRepository> accounts;
  std::unique_ptr<SqlFolderRepository> folders;
  std::unique_ptr<SqlMessageRepository> messages;
  std::unique_ptr<SqlAttachmentRepository> attachments;
  testing::MemoryKeychain keychain;
  DefaultMailClientFactory factory;
  CountingEmitter emitter;
  std::unique_ptr<SyncService> service;
  int64_t account_id = 0;

  explicit Store(const std::string& host = "127.0.0.1", const TestMailbox& box = Mailbox()) {
    auto opened = OpenMigratedDatabase(dir.Path());
    if (!opened) std::abort();
    db = std::move(*opened);
    accounts = std::make_unique<SqlAccountRepository>(*db, logger);
    folders = std::make_unique<SqlFolderRepository>(*db, logger);
    messages = std::make_unique<SqlMessageRepository>(*db, logger);
    attachments = std::make_unique<SqlAttachmentRepository>(*db, logger);
    service = std::make_unique<SyncService>(*accounts, *folders, *messages, *attachments, keychain,
                                            factory, logger, emitter);
    Account account{.display_name = "Bench",
                    .email_address = box.User() + "@example.test",
                    .account_type = "imap",
                    .username = box.User(),
                    .imap_host = host,
                    .imap_port = DovecotServer::Get().ImapPort(),
                    .imap_security = "none",
                    .smtp_host = "127.0.0.1",
                    .smtp_port = 25,
                    .smtp_security = "none"};
    if (!accounts->Create(Context(), account)) std::abort();
    if (!keychain.Set(account.email_address, box.Password())) std::abort();
    account_id = account.id;
  }

  void Sync(const Context& ctx = Context()) {
    if (!service->SyncAccountSync(ctx, account_id) || emitter.last_status != "complete")
      std::abort();
  }

  int64_t Stored() {
    auto inbox = folders->GetByAccountAndPath(Context(), account_id, "INBOX");
    if (!inbox) std::abort();
    auto n = messages->CountByFolder(Context(), inbox->id);
    if (!n) std::abort();
    return *n;
  }
};

// A first sync stopped once half the inbox is stored (as a kill would leave it: whole chunks
// committed, folder state not advanced), then a second run. Counter: the share of the inbox
// the second run stored; its fetch starts above the highest stored UID, so that is also what
// it transferred.
void BM_ResumeAfterStopAtHalf(benchmark::State& state) {
  (void)Mailbox();
  double second_run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store store;
    auto [ctx, stop] = Context::WithCancel(Context());
    store.emitter.on_progress = [&, stop = stop](const nlohmann::json& p) {
      const std::string message = p.value("message", "");
      const auto at = message.rfind("... ");
      if (at == std::string::npos || message.find(" new") == std::string::npos) return;
      if (std::atoi(message.c_str() + at + 4) >= MessageCount() / 2) stop();
    };
    (void)store.service->SyncAccountSync(ctx, store.account_id);
    store.emitter.on_progress = nullptr;
    const int64_t before = store.Stored();
    if (before == 0 || before >= MessageCount()) std::abort();
    state.ResumeTiming();
    store.Sync();
    state.PauseTiming();
    const int64_t after = store.Stored();
    if (after != MessageCount()) std::abort();
    second_run = static_cast<double>(after - before) / MessageCount();
    state.counters["stored_at_stop"] = static_cast<double>(before);
    state.ResumeTiming();
  }
  state.counters["second_run_share"] = second_run;
}

// Ten folders of 2,000 messages each; the re-sync finds nothing new.
const TestMailbox& TenFolders() {
  static TestMailbox box = [] {
    TestMailbox b = DovecotServer::Get().NewMailbox();
    for (int i = 0; i < 10; ++i) {
      const std::string folder = i == 0 ? "INBOX" : fmt::format("Folder{}", i);
      if (i > 0 && !b.CreateFolder(folder)) std::abort();
      if (i > 0 && !b.Command("SUBSCRIBE " + folder)) std::abort();
      bench::FillMaildir(b, folder, 2000);
    }
    return b;
  }();
  return box;
}

void BM_ResyncTenFoldersWithoutChanges(benchmark::State& state) {
  Store store("127.0.0.1", TenFolders());
  store.Sync();
  for (auto _ : state) store.Sync();
}

void BM_ResyncTenFoldersWithoutChangesPlain(benchmark::State& state) {
  Store store(DovecotServer::kPlainHost, TenFolders());
  store.Sync();
  for (auto _ : state) store.Sync();
}

void BM_FirstSync(benchmark::State& state) {
  (void)Mailbox();
  int64_t stored = 0;
  bench::ResetPeakRss();
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>();
    state.ResumeTiming();
    store->Sync();
    state.PauseTiming();
    auto inbox = store->folders->GetByAccountAndPath(Context(), store->account_id, "INBOX");
    if (!inbox) std::abort();
    stored = inbox->message_count;
    store.reset();
    state.ResumeTiming();
  }
  if (stored != MessageCount()) std::abort();
  state.counters["messages"] = static_cast<double>(stored);
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(stored),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}

void BM_ResyncWithoutChanges(benchmark::State& state) {
  Store store;
  store.Sync();
  bench::ResetPeakRss();
  for (auto _ : state) store.Sync();
  state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}

// The same on the plain form of the server.
void BM_ResyncWithoutChangesPlain(benchmark::State& state) {
  Store store(DovecotServer::kPlainHost);
  store.Sync();
  bench::ResetPeakRss();
  for (auto _ : state) store.Sync();
  state.counters["peak_rss_MiB"] = bench::PeakRssMiB();
}

void BM_RawUidFetchFloor(benchmark::State& state) {
  bench::RawUidFetchFloor(state, "INBOX (CONDSTORE)");
}

BENCHMARK(BM_RawUidFetchFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResyncWithoutChanges)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResyncWithoutChangesPlain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResumeAfterStopAtHalf)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResyncTenFoldersWithoutChanges)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ResyncTenFoldersWithoutChangesPlain)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
