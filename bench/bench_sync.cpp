// A first sync of a large Dovecot inbox through SyncService (envelopes only, into a real store)
// and a re-sync with nothing changed, on the full server (QRESYNC: the folder is skipped or
// asked only for changes) and on its plain form (no CONDSTORE: every re-sync lists the UIDs
// and flags of the whole folder), against the floor of the same UID FETCH read and framed but
// not parsed. Messages: NIMBRA_BENCH_MESSAGES (50,000). Reports wall and CPU time per run (the
// CPU time is this process's sync thread; Dovecot's share is not in it) and the process's peak
// resident memory.
#include <cstdlib>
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
    if (name == "sync:progress") last_status = payload["status"];
  }
  std::string last_status;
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

  explicit Store(const std::string& host = "127.0.0.1") {
    auto opened = OpenMigratedDatabase(dir.Path());
    if (!opened) std::abort();
    db = std::move(*opened);
    accounts = std::make_unique<SqlAccountRepository>(*db, logger);
    folders = std::make_unique<SqlFolderRepository>(*db, logger);
    messages = std::make_unique<SqlMessageRepository>(*db, logger);
    attachments = std::make_unique<SqlAttachmentRepository>(*db, logger);
    service = std::make_unique<SyncService>(*accounts, *folders, *messages, *attachments,
                                            keychain, factory, logger, emitter);
    const TestMailbox& box = Mailbox();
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

  void Sync() {
    if (!service->SyncAccountSync(Context(), account_id) || emitter.last_status != "complete")
      std::abort();
  }
};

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

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
