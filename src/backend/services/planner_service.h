// The planner: boards of ordered columns of ordered cards, labels, checklists, templates,
// e-mail cards, archiving, statistics, settings and the monthly recurring tasks.
// Members live in planner_service.cpp (boards, columns, reading), planner_cards.cpp (cards,
// moves, on-enter actions, labels, checklists), planner_queries.cpp (filters, statistics,
// archive, settings), planner_templates.cpp (templates, e-mail cards) and
// planner_recurring.cpp (recurring tasks).
// Thread safety: every method may be called from any thread at once; the service holds no
// state of its own beyond its collaborators.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/planner_dto.h"
#include "backend/models/planner.h"
#include "backend/services/snooze_time_source.h"

namespace nimbra {

class AppSettingsRepository;
class BoardColumnRepository;
class BoardRepository;
class CardLabelRepository;
class CardRepository;
class ChecklistRepository;
class MessageActionService;
class MessageRepository;
class RecurringTaskRepository;

// The retention settings and their defaults (days).
inline constexpr const char* kCardDeleteDaysKey = "planner_archived_card_delete_days";
inline constexpr const char* kBoardDeleteDaysKey = "planner_archived_board_delete_days";
inline constexpr int64_t kDefaultCardDeleteDays = 15;
inline constexpr int64_t kDefaultBoardDeleteDays = 30;
// A stored retention value: empty gives the default, "never" 0, a decimal integer itself
// (negative too), anything else the default.
int64_t ParsePlannerDays(const std::string& text, int64_t default_days);
// A recurring task's stored JSON list of label ids; unreadable text gives none.
std::vector<int64_t> ParseLabelIds(const std::string& text);

struct PlannerRepositories {
  BoardRepository& boards;
  BoardColumnRepository& columns;
  CardRepository& cards;
  CardLabelRepository& labels;
  ChecklistRepository& checklists;
  MessageRepository& messages;
  AppSettingsRepository& settings;
  RecurringTaskRepository& recurring;
};

class PlannerService {
 public:
  // The repositories are owned by App and outlive this. `actions` changes a linked message's
  // flags for the on-enter actions (locally and then on the server); may be null (no effect).
  PlannerService(PlannerRepositories repos, MessageActionService* actions,
                 std::shared_ptr<Logger> logger, TimeSource now = Now);

  // Boards and columns.
  Result<BoardDTO> CreateBoard(const Context& ctx, const CreateBoardRequest& request);
  Result<BoardDTO> GetBoard(const Context& ctx, int64_t id);
  Result<std::vector<BoardDTO>> ListBoards(const Context& ctx);
  Result<BoardDTO> UpdateBoard(const Context& ctx, int64_t id, const UpdateBoardRequest& request);
  Status DeleteBoard(const Context& ctx, int64_t id);
  Status ReorderBoards(const Context& ctx, const std::vector<int64_t>& ids);
  Result<BoardDTO> ArchiveBoard(const Context& ctx, int64_t id);
  Result<BoardDTO> RestoreBoard(const Context& ctx, int64_t id);
  Result<ColumnDTO> CreateColumn(const Context& ctx, const CreateColumnRequest& request);
  Result<ColumnDTO> UpdateColumn(const Context& ctx, int64_t id,
                                 const UpdateColumnRequest& request);
  Status DeleteColumn(const Context& ctx, int64_t id);
  Status ReorderColumns(const Context& ctx, const std::vector<int64_t>& ids);

  // Cards, labels, checklists.
  Result<CardDTO> CreateCard(const Context& ctx, const CreateCardRequest& request);
  Result<CardDTO> GetCard(const Context& ctx, int64_t id);
  Result<CardDTO> GetCardByMessageID(const Context& ctx, int64_t message_id);
  Result<CardDTO> UpdateCard(const Context& ctx, int64_t id, const UpdateCardRequest& request);
  Status DeleteCard(const Context& ctx, int64_t id);
  // Stores the position as given (renumbering the column if it meets another card's); a card
  // that changed column gets the target column's on-enter action, whose failures are logged.
  Result<CardDTO> MoveCard(const Context& ctx, const MoveCardRequest& request);
  Result<LabelDTO> CreateLabel(const Context& ctx, const CreateLabelRequest& request);
  Result<LabelDTO> UpdateLabel(const Context& ctx, int64_t id, const UpdateLabelRequest& request);
  Status DeleteLabel(const Context& ctx, int64_t id);
  Status AssignLabel(const Context& ctx, const LabelAssignmentRequest& request);
  Status RemoveLabel(const Context& ctx, const LabelAssignmentRequest& request);
  Result<ChecklistDTO> CreateChecklist(const Context& ctx, const CreateChecklistRequest& request);
  Status DeleteChecklist(const Context& ctx, int64_t id);
  Result<ChecklistItemDTO> CreateChecklistItem(const Context& ctx,
                                               const CreateChecklistItemRequest& request);
  Status ToggleChecklistItem(const Context& ctx, int64_t id, bool checked);
  Status DeleteChecklistItem(const Context& ctx, int64_t id);

  // Queries, archive, settings.
  Result<std::vector<CardDTO>> FilterCards(const Context& ctx, const CardFilterRequest& request);
  Result<BoardStatsDTO> GetBoardStats(const Context& ctx, int64_t board_id);
  Result<int64_t> ArchiveCompletedCards(const Context& ctx, int64_t column_id);
  Result<std::vector<CardDTO>> ListArchivedCards(const Context& ctx, int64_t board_id);
  Status RestoreCard(const Context& ctx, int64_t id);
  Result<PlannerSettingsDTO> GetSettings(const Context& ctx);
  Status UpdateSettings(const Context& ctx, const PlannerSettingsDTO& settings);

  // Templates and e-mail cards.
  static std::vector<BoardTemplate> ListBoardTemplates();
  Result<BoardDTO> CreateBoardFromTemplate(const Context& ctx,
                                           const CreateBoardFromTemplateRequest& request);
  // The card already linked to the message, or a new one in the column with its snapshot.
  Result<CardDTO> CreateEmailCard(const Context& ctx, const CreateEmailCardRequest& request);

  // Recurring tasks.
  Result<RecurringTaskDTO> CreateRecurringTask(const Context& ctx,
                                               const CreateRecurringTaskRequest& request);
  Result<std::vector<RecurringTaskDTO>> ListRecurringTasks(const Context& ctx, int64_t board_id);
  Result<RecurringTaskDTO> UpdateRecurringTask(const Context& ctx, int64_t id,
                                               const UpdateRecurringTaskRequest& request);
  Status DeleteRecurringTask(const Context& ctx, int64_t id);
  Status ToggleRecurringTask(const Context& ctx, int64_t id, bool active);

 private:
  // A card with its labels and checklists (their read errors give empty lists).
  Result<CardDTO> ReadCard(const Context& ctx, int64_t id);
  CardDTO CardWithDetails(const Context& ctx, const Card& card);
  void RunOnEnterAction(const Context& ctx, Card card);
  void SetMessageRead(const Context& ctx, int64_t message_id, bool read, const char* failure);
  // Where a new card goes: after the column's last live card. "list cards: <cause>".
  Result<double> NextCardPosition(const Context& ctx, int64_t column_id);
  RecurringTaskDTO ToTaskDTO(const Context& ctx, const RecurringTask& task);

  const PlannerRepositories repos_;
  MessageActionService* const actions_;
  const std::shared_ptr<Logger> logger_;
  const TimeSource now_;
};

// Record-to-record conversions shared by the service's files.
LabelDTO ToLabelDTO(const CardLabel& label);
ChecklistDTO ToChecklistDTO(const Checklist& checklist);
CardDTO ToCardDTO(const Card& card);
ColumnDTO ToColumnDTO(const BoardColumn& column);
BoardDTO ToBoardDTO(const Board& board);

}  // namespace nimbra
