// PlannerService: filters, statistics, archive and restore, planner settings.
#include <fmt/format.h>

#include "backend/repository/app_settings_repository.h"
#include "backend/repository/board_repository.h"
#include "backend/repository/card_repository.h"
#include "backend/services/planner_dates.h"
#include "backend/services/planner_service.h"

namespace nimbra {

// The repository receives the local date as "YYYY-MM-DD" for its overdue test. Cards come back
// without labels or checklists (ToCardDTO, not CardWithDetails), and a repository error is
// returned unwrapped.
Result<std::vector<CardDTO>> PlannerService::FilterCards(const Context& ctx,
                                                         const CardFilterRequest& request) {
  CardFilterOptions options{.label_ids = request.label_ids,
                            .priority = request.priority,
                            .card_type = request.card_type,
                            .has_due_date = request.has_due_date,
                            .overdue = request.overdue,
                            .today = FormatDate(LocalDate(now_()))};
  auto cards = repos_.cards.Filter(ctx, request.board_id, options);
  if (!cards) return Fail(cards.error());
  std::vector<CardDTO> out;
  out.reserve(cards->size());
  for (const Card& card : *cards) out.push_back(ToCardDTO(card));
  return out;
}

// Cards and columns are read separately. Every card counts toward the total, the priority counts
// and the per-column tally. Only columns returned by the column list produce entries.
Result<BoardStatsDTO> PlannerService::GetBoardStats(const Context& ctx, int64_t board_id) {
  auto cards = repos_.cards.ListByBoard(ctx, board_id);
  if (!cards) return FailWrap("list cards", cards.error());
  auto columns = repos_.columns.ListByBoard(ctx, board_id);
  if (!columns) return FailWrap("list columns", columns.error());
  const std::string today = FormatDate(LocalDate(now_()));
  BoardStatsDTO stats;
  std::map<int64_t, int64_t> per_column;
  for (const Card& card : *cards) {
    ++stats.total_cards;
    if (card.is_completed) ++stats.completed_cards;
    // Plain string comparison gives date order because both sides are zero-padded "YYYY-MM-DD", so
    // "2025-02-28" < "2025-03-01". A card due today is not overdue, and completed cards never are.
    if (card.due_date && *card.due_date < today && !card.is_completed) ++stats.overdue_cards;
    ++stats.cards_by_priority[card.priority];
    ++per_column[card.column_id];
  }
  for (const BoardColumn& column : *columns) {
    // operator[] gives 0 for a column with no cards. Cards whose column is not in the list are
    // counted in total_cards but appear under no column.
    stats.cards_by_column.push_back(ColumnStats{
        .column_id = column.id, .name = column.name, .card_count = per_column[column.id]});
  }
  return stats;
}

Result<int64_t> PlannerService::ArchiveCompletedCards(const Context& ctx, int64_t column_id) {
  // The current time is passed as the archive time; the repository's result is returned unchanged.
  return repos_.cards.ArchiveCompleted(ctx, column_id, now_());
}

Result<std::vector<CardDTO>> PlannerService::ListArchivedCards(const Context& ctx,
                                                               int64_t board_id) {
  auto cards = repos_.cards.ListArchivedByBoard(ctx, board_id);
  if (!cards) return FailWrap("list archived cards", cards.error());
  std::vector<CardDTO> out;
  out.reserve(cards->size());
  // Unlike FilterCards, archived cards carry their labels and checklists.
  for (const Card& card : *cards) out.push_back(CardWithDetails(ctx, card));
  return out;
}

Status PlannerService::RestoreCard(const Context& ctx, int64_t id) {
  return repos_.cards.RestoreCard(ctx, id);
}

Result<PlannerSettingsDTO> PlannerService::GetSettings(const Context& ctx) {
  auto all = repos_.settings.GetAll(ctx);
  if (!all) return FailWrap("get planner settings", all.error());
  // A missing key reads as an empty string, which ParsePlannerDays turns into the default.
  auto value = [&](const char* key) {
    auto it = all->find(key);
    return it == all->end() ? std::string() : it->second;
  };
  return PlannerSettingsDTO{.archived_card_delete_days =
                                ParsePlannerDays(value(kCardDeleteDaysKey), kDefaultCardDeleteDays),
                            .archived_board_delete_days = ParsePlannerDays(
                                value(kBoardDeleteDaysKey), kDefaultBoardDeleteDays)};
}

// The two settings are written one after the other. If the second write fails, the first stays
// stored. A value of 0 is written as "0", which reads back as 0, the same as "never".
Status PlannerService::UpdateSettings(const Context& ctx, const PlannerSettingsDTO& settings) {
  if (auto set = repos_.settings.Set(ctx, kCardDeleteDaysKey,
                                     std::to_string(settings.archived_card_delete_days));
      !set) {
    return FailWrap("set card delete days", set.error());
  }
  if (auto set = repos_.settings.Set(ctx, kBoardDeleteDaysKey,
                                     std::to_string(settings.archived_board_delete_days));
      !set) {
    return FailWrap("set board delete days", set.error());
  }
  return {};
}

}  // namespace nimbra
