// Planner boards, columns, cards, labels, checklists, templates and recurring tasks.
// FIXME: PlannerService is not built yet; each method forwards to it once it lands.
#include "app/app.h"

namespace nimbra {

Result<BoardDTO> App::ArchiveBoard(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<int> App::ArchiveCompletedCards(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::AssignCardLabel(const LabelAssignmentRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<BoardDTO> App::CreateBoard(const CreateBoardRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ColumnDTO> App::CreateBoardColumn(const CreateColumnRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CardDTO> App::CreateCard(const CreateCardRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<LabelDTO> App::CreateCardLabel(const CreateLabelRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ChecklistDTO> App::CreateChecklist(const CreateChecklistRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ChecklistItemDTO> App::CreateChecklistItem(const CreateChecklistItemRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::DeleteBoard(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::DeleteBoardColumn(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::DeleteCard(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::DeleteCardLabel(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::DeleteChecklist(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::DeleteChecklistItem(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<std::vector<CardDTO>> App::FilterCards(const CardFilterRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<BoardDTO> App::GetBoard(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<BoardStatsDTO> App::GetBoardStats(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<CardDTO> App::GetCard(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<CardDTO> App::GetCardByMessageID(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<PlannerSettingsDTO> App::GetPlannerSettings() { return Fail(ErrServiceNotInitialized); }

Result<std::vector<CardDTO>> App::ListArchivedCards(int64_t /*id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<BoardDTO>> App::ListBoards() { return Fail(ErrServiceNotInitialized); }

Result<CardDTO> App::MoveCard(const MoveCardRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::RemoveCardLabel(const LabelAssignmentRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::ReorderBoardColumns(const ReorderColumnsRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::ReorderBoards(const ReorderBoardsRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<BoardDTO> App::RestoreBoard(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::RestoreCard(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::ToggleChecklistItem(int64_t /*item_id*/, bool /*checked*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<BoardDTO> App::UpdateBoard(int64_t /*id*/, const UpdateBoardRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ColumnDTO> App::UpdateBoardColumn(int64_t /*id*/, const UpdateColumnRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CardDTO> App::UpdateCard(int64_t /*id*/, const UpdateCardRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<LabelDTO> App::UpdateCardLabel(int64_t /*id*/, const UpdateLabelRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::UpdatePlannerSettings(const PlannerSettingsDTO& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<BoardDTO> App::CreateBoardFromTemplate(const CreateBoardFromTemplateRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CardDTO> App::CreateEmailCard(const CreateEmailCardRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

// FIXME: the built-in templates arrive with the planner's board templates.
std::vector<BoardTemplate> App::ListBoardTemplates() const { return {}; }

Result<RecurringTaskDTO> App::CreateRecurringTask(const CreateRecurringTaskRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::DeleteRecurringTask(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<std::vector<RecurringTaskDTO>> App::ListRecurringTasks(int64_t /*id*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::ToggleRecurringTask(int64_t /*task_id*/, bool /*active*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<RecurringTaskDTO> App::UpdateRecurringTask(int64_t /*id*/,
                                                  const UpdateRecurringTaskRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

}  // namespace nimbra
