// The message store at mailbox scale: BulkCreate throughput, full-text search latency, first and
// deep pages of folder and split listings, and the database size.
// Sizes come from NIMBRA_BENCH_SIZES (default "100000"; e.g. "100000,1000000"); the mailboxes
// are built once per size under NIMBRA_BENCH_DIR (default: the temporary directory) and removed
// at the end unless NIMBRA_BENCH_KEEP is set. Wall and CPU time are both reported (CPU time of
// this process), since the machines are shared.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/migrations/migrator.h"
#include "backend/repository/sql/sql_message_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace nimbra {
namespace {

// Ordinary English mail vocabulary, roughly by frequency, plus accented words that real
// mailboxes hold (names, places, loanwords). Picked with a Zipf-like law, so the first words are
// common and the last ones rare.
const char* const kWords[] = {
    "the", "to", "and", "of", "a", "in", "for", "is", "on", "that", "you", "this", "with", "it",
    "we", "be", "are", "as", "at", "your", "have", "will", "from", "or", "by", "not", "can",
    "please", "our", "if", "all", "an", "meeting", "thanks", "would", "team", "about", "has",
    "project", "time", "report", "next", "week", "new", "update", "us", "more", "there", "any",
    "one", "get", "also", "let", "know", "me", "they", "just", "review", "do", "need", "which",
    "was", "out", "up", "what", "so", "schedule", "client", "budget", "attached", "document",
    "information", "today", "tomorrow", "call", "send", "should", "could", "some", "work",
    "customer", "order", "invoice", "payment", "account", "service", "support", "question",
    "issue", "change", "release", "version", "plan", "draft", "final", "agenda", "minutes",
    "monday", "tuesday", "wednesday", "thursday", "friday", "morning", "afternoon", "office",
    "travel", "hotel", "flight", "conference", "presentation", "slides", "feedback", "approval",
    "contract", "proposal", "quarterly", "results", "sales", "marketing", "design", "server",
    "database", "deadline", "priority", "request", "confirm", "available", "details", "team",
    "lunch", "dinner", "coffee", "holiday", "vacation", "birthday", "weekend", "newsletter",
    "discount", "offer", "subscription", "password", "security", "delivery", "shipping",
    "warehouse", "inventory", "supplier", "logistics", "compliance", "audit", "forecast",
    "revenue", "expense", "receipt", "reimbursement", "recruiting", "interview", "candidate",
    "onboarding", "training", "workshop", "webinar", "analytics", "dashboard", "migration",
    "backup", "outage", "incident", "resolution", "escalation", "roadmap", "milestone",
    "café", "résumé", "naïve", "fiancée", "déjà", "crème", "brûlée", "Zürich", "München",
    "Málaga", "São", "Paulo", "Kraków", "Gdańsk", "façade", "entrée", "soirée", "über", "Ærø",
    "smörgåsbord", "piñata", "jalapeño", "Québec", "Montréal", "coördinate", "rendezvous",
    "armadillo", "zephyr", "obsidian", "marzipan", "kaleidoscope", "xylophone"};
// Put into one message in 5,000 only: the rare search term.
constexpr const char* kRareWord = "quetzal";
// Counts the entries of kWords, so WordSource gives each word its own weight; "team" appears twice
// in the list, so it is drawn with the sum of both weights.
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Draws words and text from a fixed seed, so the same seed gives the same corpus on each run with
// the same standard library; kRareWord is not in kWords, so only text appended to on purpose holds
// it.
class WordSource {
 public:
  // The first word gets weight 1, the second 0.5, the tenth 0.1; discrete_distribution scales
  // these by their sum, so "the" is drawn far more often than "xylophone".
  explicit WordSource(uint64_t seed) : rng_(seed) {
    // Zipf weights 1/(rank+1).
    std::vector<double> weights;
    for (size_t i = 0; i < kWordCount; ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    pick_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
  }
  const char* Word() { return kWords[pick_(rng_)]; }
  // Appends words until the length reaches `bytes`, so the result can run past it by one word and
  // its separator; the reserve of 16 extra bytes covers most of that overrun.
  std::string Text(size_t bytes) {
    std::string out;
    out.reserve(bytes + 16);
    size_t sentence = 0;
    while (out.size() < bytes) {
      // The counter rises before each separator, so the 12th separator, before the 13th word, is
      // ".\n"; each sentence then holds 12 words.
      if (!out.empty()) out += ++sentence % 12 == 0 ? ".\n" : " ";
      out += Word();
    }
    return out;
  }
  // Both ends are included: Uniform(0, 9) gives one of ten values.
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  std::mt19937_64 rng_;
  std::discrete_distribution<size_t> pick_;
};

// One built mailbox per size, shared by every benchmark registered with that size; `inbox` is the
// first account's folder, and the two insert times cover the whole fill.
struct Store {
  std::filesystem::path dir;
  std::unique_ptr<Database> db;
  std::unique_ptr<SqlMessageRepository> repo;
  int64_t inbox = 0;
  double insert_seconds = 0;
  double insert_cpu_seconds = 0;
  int64_t rows = 0;
};

// CPU time of every thread of the process, so work done on any thread inside BulkCreate counts
// too.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

const Logger& QuietLogger() {
  static const Logger quiet(LogLevel::Error, Logger::Format::Text, false);
  return quiet;
}

// A function-local static map keyed by size, so main can walk it after the runs and remove each
// directory.
std::map<int64_t, std::unique_ptr<Store>>& Stores() {
  static std::map<int64_t, std::unique_ptr<Store>> stores;
  return stores;
}

int64_t Exec(Database& db, const std::string& sql) {
  auto id = db.With([&](SQLite::Database& c) {
    c.exec(sql);
    return c.getLastInsertRowid();
  });
  if (!id) {
    fprintf(stderr, "bench: %s\n", id.error().Text().c_str());
    std::abort();
  }
  return *id;
}

// Two accounts with an inbox each (unified views merge them), 90 % of the mail in the first.
Store& BuildStore(int64_t size) {
  // operator[] makes an empty slot on first use; later calls for the same size return the store
  // already built, so only the first caller pays for the fill.
  auto& slot = Stores()[size];
  if (slot) return *slot;
  slot = std::make_unique<Store>();
  Store& s = *slot;
  const char* base = std::getenv("NIMBRA_BENCH_DIR");
  s.dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().c_str()) /
          ("nimbra-bench-" + std::to_string(size));
  // Clears a directory left by an earlier run of the same size (NIMBRA_BENCH_KEEP), so the fill
  // starts from an empty database.
  std::filesystem::remove_all(s.dir);
  auto db = Database::Open(s.dir / "nimbramail.db", QuietLogger());
  if (!db || !RunMigrations(**db, QuietLogger())) std::abort();
  s.db = std::move(*db);
  s.repo = std::make_unique<SqlMessageRepository>(*s.db, std::make_shared<Logger>(
                                                             LogLevel::Error, Logger::Format::Text,
                                                             false));
  int64_t accounts[2];
  int64_t inboxes[2];
  for (int i = 0; i < 2; ++i) {
    accounts[i] = Exec(*s.db, "INSERT INTO accounts (display_name, email_address, account_type, "
                              "username, smtp_host, smtp_port, smtp_security) VALUES ('User', "
                              "'user" + std::to_string(i) + "@example.com', 'imap', 'u', 's', "
                              "465, 'ssl')");
    inboxes[i] = Exec(*s.db, "INSERT INTO folders (account_id, name, full_path, folder_type) "
                             "VALUES (" + std::to_string(accounts[i]) + ", 'INBOX', 'INBOX', "
                             "'inbox')");
  }
  s.inbox = inboxes[0];

  // A fixed seed, so every size draws the same sequence of words.
  WordSource words(42);
  const Context ctx;
  const auto start_date = std::chrono::sys_days(std::chrono::year{2015} / 1 / 1);
  constexpr int64_t kBatch = 1000;  // one sync run's worth of envelopes
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = ProcessCpuSeconds();
  // The CPU spent making messages is summed per batch and subtracted later, leaving the store's
  // own share in insert_cpu_seconds.
  double generate_cpu = 0;  // making the corpus is not the store's work
  for (int64_t done = 0; done < size; done += kBatch) {
    const double g0 = ProcessCpuSeconds();
    std::vector<Message> batch;
    for (int64_t i = done; i < std::min(size, done + kBatch); ++i) {
      // Every tenth message goes to the second account: of 100,000, 10,000 there and 90,000 in
      // `s.inbox`.
      const int which = i % 10 == 0 ? 1 : 0;
      Message m;
      m.account_id = accounts[which];
      m.folder_id = inboxes[which];
      // UIDs run from 1 over both accounts, so no two messages share one.
      m.uid = i + 1;
      m.message_id = "<" + std::to_string(i) + "@bench.example.com>";
      m.subject = words.Text(static_cast<size_t>(words.Uniform(20, 70)));
      const int sender = words.Uniform(0, 499);
      m.from_address = "sender" + std::to_string(sender) + "@example" +
                       std::to_string(sender % 37) + ".com";
      m.from_name = std::string(words.Word()) + " " + words.Word();
      m.to_addresses = R"([{"name":"User","address":"user@example.com"}])";
      // Ten years of mail, oldest first, as a first sync stores it.
      m.date = Timestamp(start_date) + std::chrono::seconds(i * (315'360'000 / std::max<int64_t>(size, 1)));
      m.body_text = words.Text(static_cast<size_t>(words.Uniform(1000, 4000)));
      // For 100,000 messages this marks i = 1234, 6234, …, 96234: 20 messages, and since each such
      // i ends in 4 they all fall in the first inbox.
      if (i % 5000 == 1234) m.body_text += std::string(" ") + kRareWord;
      m.preview_text = m.body_text.substr(0, 200);
      m.size = static_cast<int64_t>(m.body_text.size()) + 800;
      // Eight of the ten values count as read, about 80 %.
      m.is_read = words.Uniform(0, 9) < 8;
      // Category 2 for one draw in three; only category 0 gets split 0, the rest split -1.
      m.category = words.Uniform(0, 2) == 0 ? 2 : 0;
      m.split_id = m.category == 0 ? 0 : -1;
      m.content_fetched = true;
      batch.push_back(std::move(m));
    }
    generate_cpu += ProcessCpuSeconds() - g0;
    // Only BulkCreate runs between g0 and the next batch's g0 that is not subtracted.
    if (!s.repo->BulkCreate(ctx, batch)) std::abort();
  }
  s.insert_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.insert_cpu_seconds = ProcessCpuSeconds() - cpu0 - generate_cpu;
  s.rows = size;
  // Moves the WAL into the main file and truncates it, so DatabaseMiB mostly measures the main
  // file.
  Exec(*s.db, "PRAGMA wal_checkpoint(TRUNCATE)");
  // Gathers planner statistics over at most 1,000 rows per index before any query is measured.
  Exec(*s.db, "PRAGMA analysis_limit = 1000; PRAGMA optimize;");
  return s;
}

// Sums the main file and its WAL; a file that does not exist is skipped.
double DatabaseMiB(const Store& s) {
  double bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    auto n = std::filesystem::file_size(s.dir / (std::string("nimbramail.db") + suffix), ec);
    if (!ec) bytes += static_cast<double>(n);
  }
  return bytes / (1024.0 * 1024.0);
}

// The build's wall time stands in for the iteration's time (UseManualTime); with Iterations(1) and
// the cached store only the first BuildStore call does any work.
void BM_BulkCreate(benchmark::State& state) {
  for (auto _ : state) {
    Store& s = BuildStore(state.range(0));
    state.SetIterationTime(s.insert_seconds);
  }
  Store& s = BuildStore(state.range(0));
  state.counters["messages_per_s"] = static_cast<double>(s.rows) / s.insert_seconds;
  state.counters["messages_per_cpu_s"] = static_cast<double>(s.rows) / s.insert_cpu_seconds;
  state.counters["db_MiB"] = DatabaseMiB(s);
  // For 100,000 messages and a 300 MiB database this gives about 3,146 bytes per message.
  state.counters["bytes_per_message"] = DatabaseMiB(s) * 1024 * 1024 / static_cast<double>(s.rows);
}

// The "matches" counter keeps the total from the last iteration; a failed search reports 0.
void RunSearch(benchmark::State& state, const std::string& query, int64_t folder_id) {
  Store& s = BuildStore(state.range(0));
  const Context ctx;
  int64_t total = 0;
  for (auto _ : state) {
    auto page = s.repo->Search(ctx, {.query = query, .folder_id = folder_id, .limit = 50});
    if (!page) state.SkipWithError(page.error().Text().c_str());
    total = page ? page->total : 0;
    benchmark::DoNotOptimize(page);
  }
  state.counters["matches"] = static_cast<double>(total);
}

void BM_SearchCommon(benchmark::State& state) { RunSearch(state, "meeting", 0); }
void BM_SearchRare(benchmark::State& state) { RunSearch(state, "quetzal", 0); }
void BM_SearchTwoWords(benchmark::State& state) { RunSearch(state, "escalation kaleidoscope", 0); }
// The corpus holds "Zürich" with an umlaut, so the match count shows whether the search folds
// accents.
void BM_SearchAccented(benchmark::State& state) { RunSearch(state, "zurich", 0); }
void BM_SearchCommonInFolder(benchmark::State& state) {
  RunSearch(state, "meeting", BuildStore(state.range(0)).inbox);
}

// range(1): the offset as a per-mille of the folder's size (0 = first page).
void BM_ListByFolder(benchmark::State& state) {
  Store& s = BuildStore(state.range(0));
  const Context ctx;
  // Offsets are taken within the first inbox, which holds 9/10 of the rows: for 100,000 rows and
  // 500 per mille, 90,000 × 500 / 1000 = 45,000.
  const int offset = static_cast<int>(s.rows * 9 / 10 * state.range(1) / 1000);
  for (auto _ : state) {
    auto rows = s.repo->ListByFolder(ctx, s.inbox, {.limit = 50, .offset = offset});
    if (!rows || rows->empty()) state.SkipWithError("no rows");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["offset"] = offset;
}

void BM_ListByFolderTypeSplit(benchmark::State& state) {
  Store& s = BuildStore(state.range(0));
  const Context ctx;
  // About two thirds of messages are category 0 over both inboxes, so for 100,000 rows and 900 per
  // mille the offset is 66,666 × 900 / 1000 = 59,999.
  const int offset = static_cast<int>(s.rows * 2 / 3 * state.range(1) / 1000);
  for (auto _ : state) {
    auto rows = s.repo->ListByFolderTypeSplit(ctx, "inbox", 0, {.limit = 50, .offset = offset}, {});
    if (!rows || rows->empty()) state.SkipWithError("no rows");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["offset"] = offset;
}

// BulkCreate alone into a fresh store: 50,000 messages with 2 KB bodies in batches of 1,000,
// full-text index included; the counter is messages per second of this process's CPU.
void BM_BulkCreate2K(benchmark::State& state) {
  // A directory of its own, apart from the sized stores, rebuilt on each iteration.
  const char* base = std::getenv("NIMBRA_BENCH_DIR");
  const auto dir =
      std::filesystem::path(base ? base : std::filesystem::temp_directory_path().c_str()) /
      "nimbra-bench-bulk2k";
  constexpr int64_t kCount = 50000;
  double cpu = 0;
  for (auto _ : state) {
    // Opening, migrating and generating all 50 batches stay outside the timed span, so only
    // BulkCreate is timed.
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    auto db = Database::Open(dir / "nimbramail.db", QuietLogger());
    if (!db || !RunMigrations(**db, QuietLogger())) std::abort();
    SqlMessageRepository repo(
        **db, std::make_shared<Logger>(LogLevel::Error, Logger::Format::Text, false));
    const int64_t account = Exec(**db,
                                 "INSERT INTO accounts (display_name, email_address, "
                                 "account_type, username, smtp_host, smtp_port, "
                                 "smtp_security) VALUES ('U', 'u@example.com', 'imap', "
                                 "'u', 's', 465, 'ssl')");
    const int64_t folder = Exec(**db,
                                "INSERT INTO folders (account_id, name, full_path, "
                                "folder_type) VALUES (" +
                                    std::to_string(account) + ", 'INBOX', 'INBOX', 'inbox')");
    WordSource words(7);
    std::vector<std::vector<Message>> batches;
    for (int64_t done = 0; done < kCount; done += 1000) {
      std::vector<Message> batch;
      for (int64_t i = done; i < done + 1000; ++i) {
        Message m;
        m.account_id = account;
        m.folder_id = folder;
        m.uid = i + 1;
        m.message_id = "<" + std::to_string(i) + "@bench.example.com>";
        m.subject = words.Text(40);
        m.from_address = "sender" + std::to_string(i % 500) + "@example.com";
        m.from_name = std::string(words.Word()) + " " + words.Word();
        m.to_addresses = R"([{"name":"User","address":"user@example.com"}])";
        m.date = Timestamp(std::chrono::sys_days(std::chrono::year{2020} / 1 / 1)) +
                 std::chrono::seconds(i * 60);
        m.body_text = words.Text(2048);
        m.preview_text = m.body_text.substr(0, 200);
        m.size = 2900;
        m.content_fetched = true;
        batch.push_back(std::move(m));
      }
      batches.push_back(std::move(batch));
    }
    const Context ctx;
    state.ResumeTiming();
    // CPU is measured around the BulkCreate calls alone, matching the timed span.
    const double cpu0 = ProcessCpuSeconds();
    for (const auto& batch : batches) {
      if (!repo.BulkCreate(ctx, batch)) std::abort();
    }
    cpu += ProcessCpuSeconds() - cpu0;
  }
  std::filesystem::remove_all(dir);
  // With Iterations(1) this is 50,000 divided by the CPU seconds of that one insert.
  state.counters["messages_per_cpu_s"] = static_cast<double>(kCount * state.iterations()) / cpu;
}

// A deep page right after the list changed (or the program started): the boundaries are walked
// once, from the top. range(1) as for BM_ListByFolder.
void BM_ListByFolderFirstVisit(benchmark::State& state) {
  Store& s = BuildStore(state.range(0));
  const Context ctx;
  const int offset = static_cast<int>(s.rows * 9 / 10 * state.range(1) / 1000);
  for (auto _ : state) {
    state.PauseTiming();
    // A new repository per iteration, made outside the timed span, so whatever the repository
    // object keeps between calls starts empty, while the database stays warm.
    SqlMessageRepository fresh(
        *s.db, std::make_shared<Logger>(LogLevel::Error, Logger::Format::Text, false));
    state.ResumeTiming();
    auto rows = fresh.ListByFolder(ctx, s.inbox, {.limit = 50, .offset = offset});
    if (!rows || rows->empty()) state.SkipWithError("no rows");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["offset"] = offset;
}

// Splits NIMBRA_BENCH_SIZES at commas and skips empty parts; a part that is not a number makes
// std::stoll throw.
std::vector<int64_t> Sizes() {
  std::vector<int64_t> sizes;
  const char* env = std::getenv("NIMBRA_BENCH_SIZES");
  std::stringstream in(env ? env : "100000");
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) sizes.push_back(std::stoll(part));
  }
  return sizes;
}

// Registration order is run order: BulkCreate for each size comes before the searches and
// listings, so the fill happens there, under manual timing.
void Register() {
  benchmark::RegisterBenchmark("BulkCreate2K", BM_BulkCreate2K)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  for (int64_t size : Sizes()) {
    benchmark::RegisterBenchmark("BulkCreate", BM_BulkCreate)
        ->Arg(size)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
    for (auto [name, fn] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"SearchCommon", BM_SearchCommon},
             {"SearchRare", BM_SearchRare},
             {"SearchTwoWords", BM_SearchTwoWords},
             {"SearchAccented", BM_SearchAccented},
             {"SearchCommonInFolder", BM_SearchCommonInFolder}}) {
      benchmark::RegisterBenchmark(name, fn)->Arg(size)->Unit(benchmark::kMillisecond);
    }
    for (int per_mille : {0, 100, 500, 900}) {
      benchmark::RegisterBenchmark("ListByFolder", BM_ListByFolder)
          ->Args({size, per_mille})->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("ListByFolderTypeSplit", BM_ListByFolderTypeSplit)
          ->Args({size, per_mille})->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("ListByFolderFirstVisit", BM_ListByFolderFirstVisit)
        ->Args({size, 900})
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace nimbra

int main(int argc, char** argv) {
  nimbra::Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // NIMBRA_BENCH_KEEP=1 leaves the databases for a look with the sqlite3 shell.
  const bool keep = std::getenv("NIMBRA_BENCH_KEEP") != nullptr;
  // Walks every store built during the run; with NIMBRA_BENCH_KEEP set, all are left in place.
  for (auto& [size, store] : nimbra::Stores()) {
    if (!store || keep) continue;
    std::filesystem::path dir = store->dir;
    // The repository goes before the database it holds a reference to, and both before the
    // directory is removed.
    store->repo.reset();
    store->db.reset();
    std::filesystem::remove_all(dir);
  }
  return 0;
}
