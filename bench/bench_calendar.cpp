// The calendar at the size of a full year: 5,000 events in three calendars, 500 of them
// recurring (450 weekly, 50 daily) and stored with their instances up to six months ahead.
// Measures a month view (ListEventsInRange over 42 days of every calendar, as the page asks) and
// the same answer encoded as the JSON text the page receives. Repetitions report medians: run
// with --benchmark_repetitions=9 --benchmark_report_aggregates_only=true. The store is built
// once under NIMBRA_BENCH_DIR (default: the temporary directory) and removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/dto/calendar_dto_json.h"
#include "backend/migrations/migrator.h"
#include "backend/repository/sql/sql_calendar_repository.h"
#include "backend/repository/sql/sql_event_repository.h"
#include "backend/services/calendar_service.h"

namespace nimbra {
namespace {

constexpr int kEvents = 5000;
constexpr int kRecurring = 500;
constexpr int kDaily = 50;

Timestamp BenchNow() {
  return std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + std::chrono::hours(0);
}

struct Store {
  std::filesystem::path dir;
  std::unique_ptr<Database> db;
  std::shared_ptr<Logger> logger =
      std::make_shared<Logger>(LogLevel::Error, Logger::Format::Text, false);
  std::unique_ptr<SqlCalendarRepository> calendars;
  std::unique_ptr<SqlEventRepository> events;
  std::unique_ptr<CalendarService> service;
  std::vector<int64_t> calendar_ids;
  int64_t rows = 0;

  ~Store() {
    service.reset();
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Store& TheStore() {
  static std::unique_ptr<Store> store = [] {
    auto s = std::make_unique<Store>();
    const char* base = std::getenv("NIMBRA_BENCH_DIR");
    s->dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().c_str()) /
             ("nimbra-bench-calendar-" + std::to_string(getpid()));
    auto db = Database::Open(s->dir / "nimbramail.db", *s->logger);
    if (!db || !RunMigrations(**db, *s->logger)) std::abort();
    s->db = std::move(*db);
    s->calendars = std::make_unique<SqlCalendarRepository>(*s->db);
    s->events = std::make_unique<SqlEventRepository>(*s->db);
    s->service = std::make_unique<CalendarService>(*s->calendars, *s->events, nullptr, nullptr,
                                                   s->logger, BenchNow);
    const Context ctx;
    for (const char* name : {"Home", "Work", "Team"}) {
      auto made = s->service->CreateCalendar(ctx, {.name = name});
      if (!made) std::abort();
      s->calendar_ids.push_back(made->id);
    }
    const char* zones[] = {"UTC", "Europe/Madrid", "America/New_York"};
    for (int i = 0; i < kEvents; ++i) {
      const bool recurring = i < kRecurring;
      // Plain events spread over the year, a few an hour apart each day; series start in January.
      const Timestamp start = BenchNow() + std::chrono::days(recurring ? i % 28 : (i * 73) % 365) +
                              std::chrono::hours(8 + i % 10);
      auto made = s->service->CreateEvent(
          ctx, {.calendar_id = s->calendar_ids[static_cast<size_t>(i % 3)],
                .title = "Event " + std::to_string(i),
                .description = "About item " + std::to_string(i),
                .location = i % 4 == 0 ? "Room " + std::to_string(i % 17) : "",
                .start_time = FormatRFC3339(start),
                .end_time = FormatRFC3339(start + std::chrono::minutes(45)),
                .timezone = zones[i % 3],
                .rrule = !recurring   ? ""
                         : i < kDaily ? "FREQ=DAILY"
                                      : "FREQ=WEEKLY",
                .reminder_minutes = {15}});
      if (!made) std::abort();
    }
    s->rows = s->db
                  ->With([](SQLite::Database& conn) {
                    return conn.execAndGet("SELECT count(*) FROM events").getInt64();
                  })
                  .value_or(0);
    return s;
  }();
  return *store;
}

// The month view of March 2026: 42 days from the Monday on or before the first.
EventRangeRequest MarchView(const Store& s) {
  return {.calendar_ids = s.calendar_ids,
          .start = "2026-02-23T00:00:00Z",
          .end = "2026-04-06T00:00:00Z"};
}

void BM_ListMonth(benchmark::State& state) {
  Store& s = TheStore();
  const Context ctx;
  size_t listed = 0;
  for (auto _ : state) {
    auto events = s.service->ListEventsInRange(ctx, MarchView(s));
    if (!events) state.SkipWithError("ListEventsInRange failed");
    listed = events->size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["stored_rows"] = static_cast<double>(s.rows);
}
BENCHMARK(BM_ListMonth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListMonthAsJSON(benchmark::State& state) {
  Store& s = TheStore();
  const Context ctx;
  size_t bytes = 0;
  for (auto _ : state) {
    auto events = s.service->ListEventsInRange(ctx, MarchView(s));
    if (!events) state.SkipWithError("ListEventsInRange failed");
    bytes = nlohmann::json(*events).dump().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListMonthAsJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
