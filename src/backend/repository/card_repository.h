// The planner's cards with their label assignments (tables cards, card_label_assignments).
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped, also from an update or
// delete by id that touches no row. Listings leave archived cards out unless they say otherwise.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/planner.h"

namespace nimbra {

class CardRepository {
 public:
  // Positions closer than this count as one place: the column is renumbered.
  static constexpr double kMinGap = 1e-6;
  static constexpr double kStep = 1024;

  virtual ~CardRepository() = default;
  // "create card: <cause>".
  virtual Status Create(const Context& ctx, Card& card) = 0;
  // "get card: <cause>".
  virtual Result<Card> GetByID(const Context& ctx, int64_t id) const = 0;
  // The first card (lowest id) linked to the message, archived or not.
  virtual Result<Card> GetByMessageID(const Context& ctx, int64_t message_id) const = 0;
  // By position, then id. "list cards by column: <cause>".
  virtual Result<std::vector<Card>> ListByColumn(const Context& ctx, int64_t column_id) const = 0;
  // The board's cards by column_id, position, id. "list cards by board: <cause>".
  virtual Result<std::vector<Card>> ListByBoard(const Context& ctx, int64_t board_id) const = 0;
  // Writes title, description, color, priority, due_date, is_completed, completed_at,
  // is_archived, archived_at, email_meta; sets updated_at. "update card: <cause>".
  virtual Status Update(const Context& ctx, Card& card) = 0;
  // In one transaction: puts the card at (column, position); when another card of that column
  // already sits within kMinGap of it, renumbers the column's cards kStep apart in their order,
  // the moved card before the one it met. Positions in a column thus stay unique.
  // "update card position: <cause>".
  virtual Status UpdatePosition(const Context& ctx, int64_t card_id, int64_t column_id,
                                double position) = 0;
  // "delete card: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // "delete cards by column: <cause>".
  virtual Status DeleteByColumn(const Context& ctx, int64_t column_id) = 0;
  // A repeated assignment is no error. "assign label: <cause>".
  virtual Status AssignLabel(const Context& ctx, int64_t card_id, int64_t label_id) = 0;
  // "remove label: <cause>".
  virtual Status RemoveLabel(const Context& ctx, int64_t card_id, int64_t label_id) = 0;
  // "list card labels: <cause>".
  virtual Result<std::vector<CardLabel>> ListLabels(const Context& ctx, int64_t card_id) const = 0;
  // The labels of every card of the board, by card id. "list card labels: <cause>".
  virtual Result<std::map<int64_t, std::vector<CardLabel>>> ListLabelsByBoard(
      const Context& ctx, int64_t board_id) const = 0;
  // Archives the column's completed cards at `now`; returns how many.
  // "archive completed cards: <cause>".
  virtual Result<int64_t> ArchiveCompleted(const Context& ctx, int64_t column_id,
                                           Timestamp now) = 0;
  // The same for cards completed before the cutoff. "archive completed cards before: <cause>".
  virtual Result<int64_t> ArchiveCompletedBefore(const Context& ctx, int64_t column_id,
                                                 Timestamp cutoff, Timestamp now) = 0;
  // Deletes archived cards archived before the cutoff. "delete archived cards before: <cause>".
  virtual Result<int64_t> DeleteArchivedBefore(const Context& ctx, Timestamp cutoff) = 0;
  // Clears is_archived and archived_at; the card keeps its column and place (renumbered as in
  // UpdatePosition if another card took it meanwhile). "restore card: <cause>".
  virtual Status RestoreCard(const Context& ctx, int64_t id) = 0;
  // Archived cards of the board, newest archive first, then id descending.
  // "list archived cards by board: <cause>".
  virtual Result<std::vector<Card>> ListArchivedByBoard(const Context& ctx,
                                                        int64_t board_id) const = 0;
  // The board's cards that pass the filter, by column_id, position, id. "filter cards: <cause>".
  virtual Result<std::vector<Card>> Filter(const Context& ctx, int64_t board_id,
                                           const CardFilterOptions& options) const = 0;
};

class CardLabelRepository {
 public:
  virtual ~CardLabelRepository() = default;
  // "create card label: <cause>".
  virtual Status Create(const Context& ctx, CardLabel& label) = 0;
  // "get card label: <cause>".
  virtual Result<CardLabel> GetByID(const Context& ctx, int64_t id) const = 0;
  // By id. "list card labels: <cause>".
  virtual Result<std::vector<CardLabel>> ListByBoard(const Context& ctx,
                                                     int64_t board_id) const = 0;
  // Writes name and color. "update card label: <cause>".
  virtual Status Update(const Context& ctx, CardLabel& label) = 0;
  // "delete card label: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // "delete card labels: <cause>".
  virtual Status DeleteByBoard(const Context& ctx, int64_t board_id) = 0;
};

class ChecklistRepository {
 public:
  virtual ~ChecklistRepository() = default;
  // "create checklist: <cause>".
  virtual Status CreateChecklist(const Context& ctx, Checklist& checklist) = 0;
  // With its items by position, then id. "get checklist: <cause>".
  virtual Result<Checklist> GetChecklistByID(const Context& ctx, int64_t id) const = 0;
  // By position, then id, each with its items. "list checklists: <cause>".
  virtual Result<std::vector<Checklist>> ListByCard(const Context& ctx, int64_t card_id) const = 0;
  // The checklists of every card of the board, by card id. "list checklists: <cause>".
  virtual Result<std::map<int64_t, std::vector<Checklist>>> ListByBoard(const Context& ctx,
                                                                        int64_t board_id) const = 0;
  // "delete checklist: <cause>".
  virtual Status DeleteChecklist(const Context& ctx, int64_t id) = 0;
  // "create checklist item: <cause>".
  virtual Status CreateItem(const Context& ctx, ChecklistItem& item) = 0;
  // Writes text, is_checked, position. "update checklist item: <cause>".
  virtual Status UpdateItem(const Context& ctx, const ChecklistItem& item) = 0;
  // "toggle checklist item: <cause>".
  virtual Status ToggleItem(const Context& ctx, int64_t id, bool checked) = 0;
  // "delete checklist item: <cause>".
  virtual Status DeleteItem(const Context& ctx, int64_t id) = 0;
};

}  // namespace nimbra
