// Reply preparation, sending, drafts and scheduled send.
#include "app/app.h"
#include "backend/services/scheduled_send_manager.h"
#include "backend/services/send_service.h"

namespace nimbra {

// Only message_id and compose_type of the request are used.
Result<PrepareComposeResult> App::PrepareCompose(const PrepareComposeRequest& request) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->PrepareCompose(AppContext(), request.message_id, request.compose_type);
}

Status App::CancelScheduledSend(int64_t message_id) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->CancelScheduledSend(AppContext(), message_id);
}

// The service's count is narrowed to int by a plain cast.
Result<int> App::CountScheduledMessages() {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  auto count = send_service_->CountScheduledSends(AppContext());
  if (!count) return Fail(count.error());
  return static_cast<int>(*count);
}

Status App::DeleteDraft(int64_t id) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->DeleteDraft(AppContext(), id);
}

Result<DraftDTO> App::GetDraft(int64_t id) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->GetDraft(AppContext(), id);
}

// Asked before quitting: without the worker nothing is pending.
Result<int> App::GetPendingScheduledCount() {
  if (scheduled_send_ == nullptr) return 0;
  // Errors from the worker still fail instead of reading as zero.
  auto count = scheduled_send_->PendingCount(AppContext());
  if (!count) return Fail(count.error());
  return static_cast<int>(*count);
}

Result<std::vector<MessageListItemDTO>> App::ListDrafts(int64_t account_id) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->ListDrafts(AppContext(), account_id);
}

// limit and offset are passed unchanged; no bounds are checked here.
Result<MessageListResponse> App::ListScheduledMessages(int limit, int offset) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->ListScheduledSends(AppContext(), limit, offset);
}

// A missing window reports ErrServiceNotInitialized, not the ErrNoFileDialog the attachment and
// calendar dialogs use. Dialog errors are wrapped, and the paths are returned as given.
Result<std::vector<std::string>> App::PickFiles() {
  DesktopApplication* app = app_.load();
  if (app == nullptr) return Fail(ErrServiceNotInitialized);
  auto paths = app->PickFiles("Select Files");
  if (!paths) return FailWrap("file dialog", paths.error());
  return paths;
}

// Reschedules by draft id to the request's send_at.
Result<ScheduleSendResult> App::RescheduleMessage(const RescheduleRequest& request) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->RescheduleSend(AppContext(), request.draft_id, request.send_at);
}

Result<DraftDTO> App::SaveDraft(const SaveDraftRequest& request) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->SaveDraft(AppContext(), request);
}

Result<ScheduleSendResult> App::ScheduleSendMessage(const ScheduleSendRequest& request) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->ScheduleSend(AppContext(), request);
}

// Sends a stored draft by id, while SendMessage below takes a full request.
Result<SendMessageResult> App::SendDraft(int64_t id) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->SendDraft(AppContext(), id);
}

// Like every method in this file except GetPendingScheduledCount and PickFiles, this fails with
// ErrServiceNotInitialized when the send service is missing.
Result<SendMessageResult> App::SendMessage(const SendMessageRequest& request) {
  if (send_service_ == nullptr) return Fail(ErrServiceNotInitialized);
  return send_service_->SendMessage(AppContext(), request);
}

}  // namespace nimbra
