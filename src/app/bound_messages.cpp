// Message access, actions, sender clean-up, body prefetch, attachments and search.
#include "app/app.h"

#include "backend/repository/message_repository.h"
#include "backend/services/body_prefetcher.h"
#include "backend/services/message_access_service.h"
#include "backend/services/message_action_service.h"
#include "backend/services/sender_cleanup.h"
#include "backend/services/sync_service.h"

namespace nimbra {

// Needs only message_repo_; a null repository gives ErrServiceNotInitialized before AppContext()
// is built. query and limit go to the repository unchanged, so an empty query or a limit of zero
// is handled, or refused, there.
Result<std::vector<AddressDTO>> App::SearchAddresses(const std::string& query, int limit) {
  if (!message_repo_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(auto found, message_repo_->SearchAddresses(AppContext(), query, limit));
  std::vector<AddressDTO> addresses;
  // One AddressDTO per repository record, in the repository's order. Reserving first means the
  // loop never reallocates, and an empty result gives an empty vector.
  addresses.reserve(found.size());
  // The reference is non-const so the name and address strings are moved out of found, which is
  // not read again.
  for (auto& a : found) {
    addresses.push_back(AddressDTO{.name = std::move(a.name), .address = std::move(a.address)});
  }
  return addresses;
}

// Search goes through sync_service_, not message_access_, so it fails as uninitialized when only
// the sync service is missing.
Result<SearchResponse> App::SearchMessages(const SearchRequest& request) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->SearchMessages(AppContext(), request);
}

// GetMessage returns the stored record; this is the call AnalyzeMessageSecurity makes to get the
// body when content_fetched is false.
Result<MessageDTO> App::FetchMessageBody(int64_t message_id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->FetchMessageBody(AppContext(), message_id);
}

// There are two ways to ask for the same BulkCountResult: by a folder id here, or by a folder-type
// string in GetBulkCountByFolderType.
Result<BulkCountResult> App::GetBulkCount(int64_t folder_id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->GetBulkCount(AppContext(), folder_id);
}

Result<BulkCountResult> App::GetBulkCountByFolderType(const std::string& folder_type) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->GetBulkCountByFolderType(AppContext(), folder_type);
}

Result<MessageDTO> App::GetMessage(int64_t message_id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->GetMessage(AppContext(), message_id);
}

Result<std::string> App::GetMessageHTMLWithCID(int64_t message_id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->GetMessageHTMLWithCID(AppContext(), message_id);
}

// Reads from message_repo_ directly, so it needs the repository and works even when
// message_access_ is null. AnalyzeMessageSecurity reads headers through the same repository call.
Result<std::string> App::GetMessageRawHeaders(int64_t message_id) {
  if (!message_repo_) return Fail(ErrServiceNotInitialized);
  return message_repo_->GetRawHeaders(AppContext(), message_id);
}

Result<MessageStatsResult> App::GetMessageStats(int64_t message_id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->GetMessageStats(AppContext(), message_id);
}

// Takes no folder or account argument; the access service decides which counts come back.
Result<std::vector<UnifiedFolderCount>> App::GetUnifiedFolderCounts() {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->GetUnifiedFolderCounts(AppContext());
}

Result<std::vector<AttachmentDTO>> App::ListAttachments(int64_t message_id) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->ListAttachments(AppContext(), message_id);
}

// ListMessages and ListUnifiedMessages return the same MessageListResponse from different request
// types.
Result<MessageListResponse> App::ListMessages(const MessageListRequest& request) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->ListMessages(AppContext(), request);
}

Result<MessageListResponse> App::ListUnifiedMessages(const UnifiedMessageListRequest& request) {
  if (!message_access_) return Fail(ErrServiceNotInitialized);
  return message_access_->ListUnifiedMessages(AppContext(), request);
}

// EmptySpam and EmptyTrash make the identical EmptyFolder call, so the folder id alone picks what
// is emptied.
Status App::EmptySpam(int64_t folder_id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->EmptyFolder(AppContext(), folder_id);
}

Status App::EmptyTrash(int64_t folder_id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->EmptyFolder(AppContext(), folder_id);
}

// The unified forms pass a fixed folder-type string, "junk" here and "trash" in EmptyUnifiedTrash.
// This is the same kind of value that MarkUnifiedFolderAsRead takes from its caller.
Status App::EmptyUnifiedSpam() {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->EmptyUnifiedFolder(AppContext(), "junk");
}

Status App::EmptyUnifiedTrash() {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->EmptyUnifiedFolder(AppContext(), "trash");
}

Status App::MarkFolderAsRead(int64_t folder_id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->MarkFolderAsRead(AppContext(), folder_id);
}

// Uses the same service as MarkFolderAsRead, with split_id passed alongside the folder id. Neither
// id is checked here.
Status App::MarkFolderSplitAsRead(int64_t folder_id, int64_t split_id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->MarkFolderSplitAsRead(AppContext(), folder_id, split_id);
}

Status App::MarkUnifiedFolderAsRead(const std::string& folder_type) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->MarkUnifiedFolderAsRead(AppContext(), folder_type);
}

// Takes a single id and no folder, unlike MarkFolderSplitAsRead.
Status App::MarkUnifiedSplitAsRead(int64_t id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->MarkUnifiedSplitAsRead(AppContext(), id);
}

// MoveToFolder names its target. MoveToInbox, MoveToSpam and MoveToTrash pass only the message and
// leave the choice of folder to the action service.
Status App::MoveToFolder(int64_t message_id, int64_t folder_id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->MoveToFolder(AppContext(), message_id, folder_id);
}

Status App::MoveToInbox(int64_t message_id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->MoveToInbox(AppContext(), message_id);
}

Status App::MoveToSpam(int64_t message_id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->MoveToSpam(AppContext(), message_id);
}

Status App::MoveToTrash(int64_t message_id) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->MoveToTrash(AppContext(), message_id);
}

// The whole flags request is forwarded, and the service reads from it which flags change.
Status App::UpdateMessageFlags(int64_t message_id, const UpdateFlagsRequest& request) {
  if (!message_actions_) return Fail(ErrServiceNotInitialized);
  return message_actions_->UpdateMessageFlags(AppContext(), message_id, request);
}

// Both clean-up calls keyed by a message id hand it to sender_cleanup_ unchanged; they do not need
// message_actions_.
Result<CleanupResultDTO> App::CleanupBySender(int64_t message_id) {
  if (!sender_cleanup_) return Fail(ErrServiceNotInitialized);
  return sender_cleanup_->CleanupBySender(AppContext(), message_id);
}

Result<CleanupResultDTO> App::CleanupBySenderAndSubject(int64_t message_id) {
  if (!sender_cleanup_) return Fail(ErrServiceNotInitialized);
  return sender_cleanup_->CleanupBySenderAndSubject(AppContext(), message_id);
}

// Takes a request instead of a message id and forwards it whole.
Result<CleanupResultDTO> App::CleanupSelectedGroups(const CleanupSelectedRequest& request) {
  if (!sender_cleanup_) return Fail(ErrServiceNotInitialized);
  return sender_cleanup_->CleanupSelectedGroups(AppContext(), request);
}

// FindSimilarMessages also lives on sender_cleanup_, so it shares that service's uninitialized
// case.
Result<SimilarMessagesResult> App::FindSimilarMessages(int64_t message_id) {
  if (!sender_cleanup_) return Fail(ErrServiceNotInitialized);
  return sender_cleanup_->FindSimilarMessages(AppContext(), message_id);
}

Result<SenderCleanupInfoDTO> App::GetSenderCleanupInfo(int64_t message_id) {
  if (!sender_cleanup_) return Fail(ErrServiceNotInitialized);
  return sender_cleanup_->GetSenderCleanupInfo(AppContext(), message_id);
}

Result<std::vector<SenderSubjectGroupDTO>> App::GetSenderMessageGroups(int64_t message_id) {
  if (!sender_cleanup_) return Fail(ErrServiceNotInitialized);
  return sender_cleanup_->GetSenderMessageGroups(AppContext(), message_id);
}

// Batch trashing goes through sender_cleanup_, not message_actions_ as MoveToTrash does, so one
// can be available while the other is not. The returned vector of ids comes from the service.
Result<std::vector<int64_t>> App::MoveToTrashBatch(const std::vector<int64_t>& message_ids) {
  if (!sender_cleanup_) return Fail(ErrServiceNotInitialized);
  return sender_cleanup_->MoveToTrashBatch(AppContext(), message_ids);
}

// Prefetching is only a speed-up: without a prefetcher there is nothing to do and nothing failed.
Status App::PrefetchMessageBodies(const std::vector<int64_t>& message_ids) {
  // An empty id list skips the call, and Prefetch's own outcome is not read, so this returns
  // success on every path.
  if (body_prefetcher_ && !message_ids.empty())
    body_prefetcher_->Prefetch(AppContext(), message_ids);
  return {};
}

}  // namespace nimbra
