// Snooze and follow-up reminders, kept in the message store.
// FIXME: MessageRepository is not built yet; each method works on it once it lands.
#include "app/app.h"

namespace nimbra {

Status App::ClearFollowUpReminder(int64_t /*message_id*/) { return Fail(ErrServiceNotInitialized); }

Result<int> App::CountFollowUpMessages() { return Fail(ErrServiceNotInitialized); }

Result<int> App::CountOverdueFollowUps() { return Fail(ErrServiceNotInitialized); }

Result<int> App::CountSnoozedMessages() { return Fail(ErrServiceNotInitialized); }

Status App::DismissFollowUp(int64_t /*message_id*/) { return Fail(ErrServiceNotInitialized); }

Result<MessageListResponse> App::ListFollowUpMessages(int /*limit*/, int /*offset*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<MessageListResponse> App::ListSnoozedMessages(int /*limit*/, int /*offset*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::SetFollowUpReminder(const SetFollowUpRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::SetFollowUpReminders(const SetFollowUpsRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::SnoozeMessage(const SnoozeMessageRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::SnoozeMessages(const SnoozeMessagesRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::UnsnoozeMessage(int64_t /*message_id*/) { return Fail(ErrServiceNotInitialized); }

}  // namespace nimbra
