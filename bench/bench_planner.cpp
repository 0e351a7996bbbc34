// The planner at the size of a busy board: 20 columns holding 5,000 cards, a third of them
// labelled and one in ten with a checklist. Measures opening the board (every card listed with
// its labels and checklists, as GetBoard answers, and again encoded as the JSON text the page
// receives) and moving one card, within its column and across columns. Repetitions report
// medians: run with --benchmark_repetitions=9 --benchmark_report_aggregates_only=true. The
// board is built once under NIMBRA_BENCH_DIR (default: the temporary directory) and removed at
// the end.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/dto/planner_dto_json.h"
#include "backend/migrations/migrator.h"
#include "backend/repository/sql/sql_app_settings_repository.h"
#include "backend/repository/sql/sql_board_repository.h"
#include "backend/repository/sql/sql_card_label_repository.h"
#include "backend/repository/sql/sql_card_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/repository/sql/sql_recurring_task_repository.h"
#include "backend/services/planner_service.h"

namespace nimbra {
namespace {

constexpr int kColumns = 20;
constexpr int kCards = 5000;

struct Board {
  std::filesystem::path dir;
  std::unique_ptr<Database> db;
  std::shared_ptr<Logger> logger =
      std::make_shared<Logger>(LogLevel::Error, Logger::Format::Text, false);
  std::unique_ptr<SqlBoardRepository> boards;
  std::unique_ptr<SqlBoardColumnRepository> columns;
  std::unique_ptr<SqlCardRepository> cards;
  std::unique_ptr<SqlCardLabelRepository> labels;
  std::unique_ptr<SqlChecklistRepository> checklists;
  std::unique_ptr<SqlMessageRepository> messages;
  std::unique_ptr<SqlAppSettingsRepository> settings;
  std::unique_ptr<SqlRecurringTaskRepository> recurring;
  std::unique_ptr<PlannerService> planner;
  int64_t board_id = 0;
  std::vector<int64_t> column_ids;
  std::vector<int64_t> card_ids;

  ~Board() {
    planner.reset();
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Board& TheBoard() {
  static std::unique_ptr<Board> board = [] {
    auto b = std::make_unique<Board>();
    const char* base = std::getenv("NIMBRA_BENCH_DIR");
    b->dir = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().c_str()) /
             ("nimbra-bench-planner-" + std::to_string(getpid()));
    auto db = Database::Open(b->dir / "nimbramail.db", *b->logger);
    if (!db || !RunMigrations(**db, *b->logger)) std::abort();
    b->db = std::move(*db);
    b->boards = std::make_unique<SqlBoardRepository>(*b->db);
    b->columns = std::make_unique<SqlBoardColumnRepository>(*b->db);
    b->cards = std::make_unique<SqlCardRepository>(*b->db);
    b->labels = std::make_unique<SqlCardLabelRepository>(*b->db);
    b->checklists = std::make_unique<SqlChecklistRepository>(*b->db);
    b->messages = std::make_unique<SqlMessageRepository>(*b->db, b->logger);
    b->settings = std::make_unique<SqlAppSettingsRepository>(*b->db, b->logger);
    b->recurring = std::make_unique<SqlRecurringTaskRepository>(*b->db);
    b->planner = std::make_unique<PlannerService>(
        PlannerRepositories{*b->boards, *b->columns, *b->cards, *b->labels, *b->checklists,
                            *b->messages, *b->settings, *b->recurring},
        nullptr, b->logger);
    const Context ctx;
    auto board = b->planner->CreateBoardFromTemplate(ctx, {.template_id = "bug_tracker"});
    if (!board) std::abort();
    b->board_id = board->id;
    for (const auto& column : board->columns) b->column_ids.push_back(column.id);
    while (b->column_ids.size() < kColumns) {
      auto column = b->planner->CreateColumn(
          ctx, {.board_id = b->board_id, .name = "col " + std::to_string(b->column_ids.size())});
      if (!column) std::abort();
      b->column_ids.push_back(column->id);
    }
    std::mt19937 random(7);
    for (int i = 0; i < kCards; ++i) {
      auto card = b->planner->CreateCard(
          ctx, {.column_id = b->column_ids[static_cast<size_t>(i % kColumns)],
                .title = "Card " + std::to_string(i),
                .description = "Something to do about item " + std::to_string(i)});
      if (!card) std::abort();
      b->card_ids.push_back(card->id);
      if (i % 3 == 0) {
        const int64_t label = board->labels[random() % board->labels.size()].id;
        if (!b->planner->AssignLabel(ctx, {.card_id = card->id, .label_id = label})) std::abort();
      }
      if (i % 10 == 0) {
        auto list = b->planner->CreateChecklist(ctx, {.card_id = card->id, .title = "steps"});
        if (!list) std::abort();
        for (const char* text : {"one", "two", "three"}) {
          if (!b->planner->CreateChecklistItem(ctx, {.checklist_id = list->id, .text = text})) {
            std::abort();
          }
        }
      }
    }
    return b;
  }();
  return *board;
}

void BM_OpenBoard(benchmark::State& state) {
  Board& b = TheBoard();
  const Context ctx;
  size_t cards = 0;
  for (auto _ : state) {
    auto board = b.planner->GetBoard(ctx, b.board_id);
    if (!board) state.SkipWithError("GetBoard failed");
    cards = 0;
    for (const auto& column : board->columns) cards += column.cards.size();
    benchmark::DoNotOptimize(cards);
  }
  state.counters["cards"] = static_cast<double>(cards);
}
BENCHMARK(BM_OpenBoard)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same read encoded as the JSON text that the bound method sends to the page.
void BM_OpenBoardAsJSON(benchmark::State& state) {
  Board& b = TheBoard();
  const Context ctx;
  size_t bytes = 0;
  for (auto _ : state) {
    auto board = b.planner->GetBoard(ctx, b.board_id);
    if (!board) state.SkipWithError("GetBoard failed");
    bytes = nlohmann::json(*board).dump().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OpenBoardAsJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

// Moves alternate between the top of another column and the middle of the card's own, so the
// measured path includes the on-enter look-up and the neighbour check.
void BM_MoveCard(benchmark::State& state) {
  Board& b = TheBoard();
  const Context ctx;
  std::mt19937 random(11);
  int step = 0;
  for (auto _ : state) {
    const int64_t card = b.card_ids[random() % b.card_ids.size()];
    const int64_t column = b.column_ids[random() % b.column_ids.size()];
    const double position =
        (step++ % 2 == 0) ? 1.0 + (random() % 1000) / 1000.0 : 1024.0 * (random() % 250) + 512.0;
    if (!b.planner->MoveCard(ctx, {.card_id = card, .column_id = column, .position = position})) {
      state.SkipWithError("MoveCard failed");
    }
  }
}
BENCHMARK(BM_MoveCard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
