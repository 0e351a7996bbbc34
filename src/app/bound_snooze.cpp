// Snooze and follow-up reminders, kept in the message store and watched by their workers.
#include "app/app.h"
#include "backend/services/follow_up_manager.h"
#include "backend/services/snooze_manager.h"

namespace nimbra {

// Clear and Dismiss are separate follow_up_ calls on a message id; the manager decides how they
// differ.
Status App::ClearFollowUpReminder(int64_t message_id) {
  if (!follow_up_) return Fail(ErrServiceNotInitialized);
  return follow_up_->Clear(AppContext(), message_id);
}

// Each count in this file is the manager's 64-bit value cast straight to int.
Result<int> App::CountFollowUpMessages() {
  if (!follow_up_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(int64_t count, follow_up_->Count(AppContext()));
  return static_cast<int>(count);
}

// The manager decides what is overdue; only the number comes back.
Result<int> App::CountOverdueFollowUps() {
  if (!follow_up_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(int64_t count, follow_up_->CountOverdue(AppContext()));
  return static_cast<int>(count);
}

Result<int> App::CountSnoozedMessages() {
  if (!snooze_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(int64_t count, snooze_->Count(AppContext()));
  return static_cast<int>(count);
}

Status App::DismissFollowUp(int64_t message_id) {
  if (!follow_up_) return Fail(ErrServiceNotInitialized);
  return follow_up_->Dismiss(AppContext(), message_id);
}

// limit and offset go to the manager unchanged for paging, and no range is enforced here.
Result<MessageListResponse> App::ListFollowUpMessages(int limit, int offset) {
  if (!follow_up_) return Fail(ErrServiceNotInitialized);
  return follow_up_->List(AppContext(), limit, offset);
}

Result<MessageListResponse> App::ListSnoozedMessages(int limit, int offset) {
  if (!snooze_) return Fail(ErrServiceNotInitialized);
  return snooze_->List(AppContext(), limit, offset);
}

Status App::SetFollowUpReminder(const SetFollowUpRequest& request) {
  if (!follow_up_) return Fail(ErrServiceNotInitialized);
  return follow_up_->Set(AppContext(), request.message_id, request.remind_at);
}

// A single SetAll call applies one remind_at to every id in message_ids.
Status App::SetFollowUpReminders(const SetFollowUpsRequest& request) {
  if (!follow_up_) return Fail(ErrServiceNotInitialized);
  return follow_up_->SetAll(AppContext(), request.message_ids, request.remind_at);
}

// until_time from the request is passed on as it is.
Status App::SnoozeMessage(const SnoozeMessageRequest& request) {
  if (!snooze_) return Fail(ErrServiceNotInitialized);
  return snooze_->Snooze(AppContext(), request.message_id, request.until_time);
}

// This is the batch form: every id in message_ids shares one until_time.
Status App::SnoozeMessages(const SnoozeMessagesRequest& request) {
  if (!snooze_) return Fail(ErrServiceNotInitialized);
  return snooze_->SnoozeAll(AppContext(), request.message_ids, request.until_time);
}

// Takes only the id; the snooze time is not needed to undo it.
Status App::UnsnoozeMessage(int64_t message_id) {
  if (!snooze_) return Fail(ErrServiceNotInitialized);
  return snooze_->Unsnooze(AppContext(), message_id);
}

}  // namespace nimbra
