// Planner boards, columns, cards, labels, checklists, templates and recurring tasks.
#include "app/app.h"

#include <algorithm>
#include <limits>

#include "backend/services/planner_service.h"

namespace nimbra {

// Each call in this file except ListBoardTemplates needs planner_ and otherwise gives
// ErrServiceNotInitialized. ArchiveBoard answers with the board as the service leaves it.
Result<BoardDTO> App::ArchiveBoard(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->ArchiveBoard(AppContext(), id);
}

Result<int> App::ArchiveCompletedCards(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  // On failure the service's error is passed on as it is, not wrapped.
  auto archived = planner_->ArchiveCompletedCards(AppContext(), id);
  if (!archived) return Fail(archived.error());
  // The service's 64-bit count is capped at INT_MAX before narrowing, so a large count cannot
  // wrap. For example, 3 stays 3, while 5000000000 becomes 2147483647. Only the top is capped.
  return static_cast<int>(std::min<int64_t>(*archived, std::numeric_limits<int>::max()));
}

// AssignCardLabel and RemoveCardLabel take the same LabelAssignmentRequest and forward it whole.
Status App::AssignCardLabel(const LabelAssignmentRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->AssignLabel(AppContext(), request);
}

// Each Create call returns the DTO that the service gives back for the new record.
Result<BoardDTO> App::CreateBoard(const CreateBoardRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateBoard(AppContext(), request);
}

Result<ColumnDTO> App::CreateBoardColumn(const CreateColumnRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateColumn(AppContext(), request);
}

Result<CardDTO> App::CreateCard(const CreateCardRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateCard(AppContext(), request);
}

Result<LabelDTO> App::CreateCardLabel(const CreateLabelRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateLabel(AppContext(), request);
}

Result<ChecklistDTO> App::CreateChecklist(const CreateChecklistRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateChecklist(AppContext(), request);
}

Result<ChecklistItemDTO> App::CreateChecklistItem(const CreateChecklistItemRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateChecklistItem(AppContext(), request);
}

// Delete calls answer with a Status only; no record comes back.
Status App::DeleteBoard(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->DeleteBoard(AppContext(), id);
}

Status App::DeleteBoardColumn(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->DeleteColumn(AppContext(), id);
}

Status App::DeleteCard(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->DeleteCard(AppContext(), id);
}

Status App::DeleteCardLabel(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->DeleteLabel(AppContext(), id);
}

Status App::DeleteChecklist(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->DeleteChecklist(AppContext(), id);
}

Status App::DeleteChecklistItem(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->DeleteChecklistItem(AppContext(), id);
}

// The filter request is forwarded whole, and the cards returned are the service's selection.
Result<std::vector<CardDTO>> App::FilterCards(const CardFilterRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->FilterCards(AppContext(), request);
}

Result<BoardDTO> App::GetBoard(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->GetBoard(AppContext(), id);
}

Result<BoardStatsDTO> App::GetBoardStats(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->GetBoardStats(AppContext(), id);
}

Result<CardDTO> App::GetCard(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->GetCard(AppContext(), id);
}

// Finds a card by a message id instead of a card id.
Result<CardDTO> App::GetCardByMessageID(int64_t message_id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->GetCardByMessageID(AppContext(), message_id);
}

// GetPlannerSettings and UpdatePlannerSettings use the same PlannerSettingsDTO, so a record that
// was read can be changed and written back.
Result<PlannerSettingsDTO> App::GetPlannerSettings() {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->GetSettings(AppContext());
}

Result<std::vector<CardDTO>> App::ListArchivedCards(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->ListArchivedCards(AppContext(), id);
}

Result<std::vector<BoardDTO>> App::ListBoards() {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->ListBoards(AppContext());
}

// The request alone describes the move, and the call answers with the card after the move.
Result<CardDTO> App::MoveCard(const MoveCardRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->MoveCard(AppContext(), request);
}

Status App::RemoveCardLabel(const LabelAssignmentRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->RemoveLabel(AppContext(), request);
}

// Only column_ids is read from the request; the service gets the bare id vector.
Status App::ReorderBoardColumns(const ReorderColumnsRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->ReorderColumns(AppContext(), request.column_ids);
}

// Boards follow the same pattern: only board_ids is forwarded.
Status App::ReorderBoards(const ReorderBoardsRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->ReorderBoards(AppContext(), request.board_ids);
}

// Restoring a board returns the board, while RestoreCard below returns only a Status.
Result<BoardDTO> App::RestoreBoard(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->RestoreBoard(AppContext(), id);
}

Status App::RestoreCard(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->RestoreCard(AppContext(), id);
}

// The wanted state comes in as checked and is passed on; nothing here reads the item's current
// state.
Status App::ToggleChecklistItem(int64_t item_id, bool checked) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->ToggleChecklistItem(AppContext(), item_id, checked);
}

// Update calls take the id separately from the request and return the DTO the service produces.
Result<BoardDTO> App::UpdateBoard(int64_t id, const UpdateBoardRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->UpdateBoard(AppContext(), id, request);
}

Result<ColumnDTO> App::UpdateBoardColumn(int64_t id, const UpdateColumnRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->UpdateColumn(AppContext(), id, request);
}

Result<CardDTO> App::UpdateCard(int64_t id, const UpdateCardRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->UpdateCard(AppContext(), id, request);
}

Result<LabelDTO> App::UpdateCardLabel(int64_t id, const UpdateLabelRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->UpdateLabel(AppContext(), id, request);
}

Status App::UpdatePlannerSettings(const PlannerSettingsDTO& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->UpdateSettings(AppContext(), request);
}

// Answers with a BoardDTO like CreateBoard, but from a template request.
Result<BoardDTO> App::CreateBoardFromTemplate(const CreateBoardFromTemplateRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateBoardFromTemplate(AppContext(), request);
}

// Returns a CardDTO like CreateCard, built from a CreateEmailCardRequest.
Result<CardDTO> App::CreateEmailCard(const CreateEmailCardRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateEmailCard(AppContext(), request);
}

// Recurring tasks follow the same create, list, update and delete shape, plus ToggleRecurringTask.
Result<RecurringTaskDTO> App::CreateRecurringTask(const CreateRecurringTaskRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->CreateRecurringTask(AppContext(), request);
}

Status App::DeleteRecurringTask(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->DeleteRecurringTask(AppContext(), id);
}

Result<std::vector<RecurringTaskDTO>> App::ListRecurringTasks(int64_t id) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->ListRecurringTasks(AppContext(), id);
}

// active is passed on as given; the task's current state is not read here.
Status App::ToggleRecurringTask(int64_t task_id, bool active) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->ToggleRecurringTask(AppContext(), task_id, active);
}

Result<RecurringTaskDTO> App::UpdateRecurringTask(int64_t id,
                                                  const UpdateRecurringTaskRequest& request) {
  if (!planner_) return Fail(ErrServiceNotInitialized);
  return planner_->UpdateRecurringTask(AppContext(), id, request);
}

// Before start-up, like every missing component, an empty list rather than an error.
std::vector<BoardTemplate> App::ListBoardTemplates() const {
  // PlannerService::ListBoardTemplates is static, so planner_ is never called. It is checked only
  // so that nothing is listed before start-up.
  if (!planner_) return {};
  return PlannerService::ListBoardTemplates();
}

}  // namespace nimbra
