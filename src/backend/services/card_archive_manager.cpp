/*
 * Runs the planner's housekeeping in a loop: auto-archiving completed cards per column, then
 * deleting archived cards and boards past their retention. Start owns the loop and stores a cancel
 * function under mu_, which Stop uses to end the sleep. A Stop that arrives before Start makes
 * Start return without running. Each run reads the clock once and passes that instant to both
 * steps.
 */
#include "backend/services/card_archive_manager.h"

#include <map>
#include <string>

#include "backend/repository/app_settings_repository.h"
#include "backend/repository/board_repository.h"
#include "backend/repository/card_repository.h"
#include "backend/services/planner_service.h"

namespace nimbra {
namespace {

// Days are counted as fixed 24-hour spans, so a cutoff is plain subtraction from now.
constexpr std::chrono::hours kDay{24};

}  // namespace

CardArchiveManager::CardArchiveManager(BoardRepository& boards, BoardColumnRepository& columns,
                                       CardRepository& cards, AppSettingsRepository& settings,
                                       std::shared_ptr<Logger> logger, TimeSource now)
    : boards_(boards),
      columns_(columns),
      cards_(cards),
      settings_(settings),
      logger_(std::move(logger)),
      now_(std::move(now)) {}

void CardArchiveManager::Start(const Context& parent) {
  // A child context lets Stop cancel the loop without cancelling the caller's parent context.
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    // stopped_ is checked and cancel_ is stored under the same lock, so a concurrent Stop either
    // prevents the run or finds cancel_ to call.
    if (stopped_) return;  // Stop came first
    cancel_ = cancel;
  }
  // The first run happens immediately; later runs follow each completed SleepFor of kInterval.
  do {
    RunOnce(ctx);
  } while (SleepFor(ctx, kInterval));
  // Releases the child context once the loop has ended.
  cancel();
}

void CardArchiveManager::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  // cancel_ is empty when Start has not stored it yet; stopped_ then makes Start return on
  // arrival.
  if (cancel_) cancel_();
}

void CardArchiveManager::RunOnce(const Context& ctx) {
  // Archive and purge share one instant, so a card archived in this run is measured against the
  // same now.
  const Timestamp now = now_();
  AutoArchive(ctx, now);
  Purge(ctx, now);
}

void CardArchiveManager::AutoArchive(const Context& ctx, Timestamp now) {
  auto boards = boards_.List(ctx);
  if (!boards) {
    logger_->Warn("card-archive: failed to list boards", {{"error", boards.error()}});
    return;
  }
  for (const Board& board : *boards) {
    // Archived boards are skipped; their cards are handled by board deletion.
    if (board.is_archived) continue;
    auto columns = columns_.ListByBoard(ctx, board.id);
    if (!columns) {
      logger_->Warn("card-archive: failed to list columns",
                    {{"error", columns.error()}, {"boardId", board.id}});
      continue;
    }
    for (const BoardColumn& column : *columns) {
      // Zero or negative days disables auto-archive for the column. With 7 days, for example, the
      // cutoff is now minus 168 hours.
      if (column.auto_archive_days <= 0) continue;
      const Timestamp cutoff = now - kDay * column.auto_archive_days;
      // Each column failure is logged and skipped, so one bad column does not stop the others.
      auto archived = cards_.ArchiveCompletedBefore(ctx, column.id, cutoff, now);
      if (!archived) {
        logger_->Warn("card-archive: auto-archive failed",
                      {{"error", archived.error()}, {"columnId", column.id}});
      } else if (*archived > 0) {
        logger_->Info("card-archive: auto-archived completed cards",
                      {{"columnId", column.id},
                       {"archived", *archived},
                       {"autoArchiveDays", column.auto_archive_days}});
      }
    }
  }
}

void CardArchiveManager::Purge(const Context& ctx, Timestamp now) {
  auto all = settings_.GetAll(ctx);
  if (!all) {
    logger_->Warn("card-archive: failed to read settings", {{"error", all.error()}});
    return;
  }
  // A missing key is passed on as an empty string, so ParsePlannerDays returns the fallback for it
  // as it would for an unusable value.
  auto days = [&](const char* key, int64_t fallback) {
    auto it = all->find(key);
    return ParsePlannerDays(it == all->end() ? std::string() : it->second, fallback);
  };
  // A result of zero or less skips deletion. For example, card_days 15 deletes cards archived more
  // than 360 hours before now.
  if (const int64_t card_days = days(kCardDeleteDaysKey, kDefaultCardDeleteDays); card_days > 0) {
    auto deleted = cards_.DeleteArchivedBefore(ctx, now - kDay * card_days);
    if (!deleted) {
      logger_->Warn("card-archive: delete archived cards failed", {{"error", deleted.error()}});
    } else if (*deleted > 0) {
      logger_->Info("card-archive: deleted expired archived cards",
                    {{"deleted", *deleted}, {"retentionDays", card_days}});
    }
  }
  // Boards are handled independently of cards, so a failed card deletion does not block board
  // deletion.
  if (const int64_t board_days = days(kBoardDeleteDaysKey, kDefaultBoardDeleteDays);
      board_days > 0) {
    auto deleted = boards_.DeleteArchivedBefore(ctx, now - kDay * board_days);
    if (!deleted) {
      logger_->Warn("card-archive: delete archived boards failed", {{"error", deleted.error()}});
    } else if (*deleted > 0) {
      logger_->Info("card-archive: deleted expired archived boards",
                    {{"deleted", *deleted}, {"retentionDays", board_days}});
    }
  }
}

}  // namespace nimbra
