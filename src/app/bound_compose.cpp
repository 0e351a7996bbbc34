// Reply preparation, sending, drafts and scheduled send.
// FIXME: SendService and ScheduledSendManager are not built yet; each method forwards to its
// component once it lands.
#include "app/app.h"

namespace nimbra {

Result<PrepareComposeResult> App::PrepareCompose(const PrepareComposeRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::CancelScheduledSend(int64_t /*message_id*/) { return Fail(ErrServiceNotInitialized); }

Result<int> App::CountScheduledMessages() { return Fail(ErrServiceNotInitialized); }

Status App::DeleteDraft(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<DraftDTO> App::GetDraft(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

// Asked before quitting: without the worker nothing is pending.
Result<int> App::GetPendingScheduledCount() { return 0; }

Result<std::vector<MessageListItemDTO>> App::ListDrafts(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<MessageListResponse> App::ListScheduledMessages(int /*limit*/, int /*offset*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<std::string>> App::PickFiles() {
  DesktopApplication* app = app_.load();
  if (app == nullptr) return Fail(ErrServiceNotInitialized);
  auto paths = app->PickFiles("Select Files");
  if (!paths) return FailWrap("file dialog", paths.error());
  return paths;
}

Result<ScheduleSendResult> App::RescheduleMessage(const RescheduleRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<DraftDTO> App::SaveDraft(const SaveDraftRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<ScheduleSendResult> App::ScheduleSendMessage(const ScheduleSendRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<SendMessageResult> App::SendDraft(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Result<SendMessageResult> App::SendMessage(const SendMessageRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

}  // namespace nimbra
