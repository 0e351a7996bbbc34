// Message access, actions, sender clean-up, body prefetch, attachments and search.
// FIXME: message access, actions, clean-up, the BodyPrefetcher and the attachment store are not
// built yet; each method forwards to its component once it lands.
#include "app/app.h"

#include "backend/repository/message_repository.h"
#include "backend/services/sync_service.h"

namespace nimbra {

Result<std::vector<AddressDTO>> App::SearchAddresses(const std::string& query, int limit) {
  if (!message_repo_) return Fail(ErrServiceNotInitialized);
  NIMBRA_ASSIGN_OR_RETURN(auto found, message_repo_->SearchAddresses(AppContext(), query, limit));
  std::vector<AddressDTO> addresses;
  addresses.reserve(found.size());
  for (auto& a : found) {
    addresses.push_back(AddressDTO{.name = std::move(a.name), .address = std::move(a.address)});
  }
  return addresses;
}

Result<SearchResponse> App::SearchMessages(const SearchRequest& request) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->SearchMessages(AppContext(), request);
}

Result<MessageDTO> App::FetchMessageBody(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<BulkCountResult> App::GetBulkCount(int64_t /*folder_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<BulkCountResult> App::GetBulkCountByFolderType(const std::string& /*folder_type*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<MessageDTO> App::GetMessage(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::string> App::GetMessageHTMLWithCID(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::string> App::GetMessageRawHeaders(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<MessageStatsResult> App::GetMessageStats(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<UnifiedFolderCount>> App::GetUnifiedFolderCounts() {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<AttachmentDTO>> App::ListAttachments(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<MessageListResponse> App::ListMessages(const MessageListRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<MessageListResponse> App::ListUnifiedMessages(const UnifiedMessageListRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::EmptySpam(int64_t /*account_id*/) { return Fail(ErrServiceNotInitialized); }

Status App::EmptyTrash(int64_t /*account_id*/) { return Fail(ErrServiceNotInitialized); }

Status App::EmptyUnifiedSpam() { return Fail(ErrServiceNotInitialized); }

Status App::EmptyUnifiedTrash() { return Fail(ErrServiceNotInitialized); }

Status App::MarkFolderAsRead(int64_t /*folder_id*/) { return Fail(ErrServiceNotInitialized); }

Status App::MarkFolderSplitAsRead(int64_t /*folder_id*/, int64_t /*split_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::MarkUnifiedFolderAsRead(const std::string& /*folder_type*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::MarkUnifiedSplitAsRead(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

Status App::MoveToFolder(int64_t /*message_id*/, int64_t /*folder_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::MoveToInbox(int64_t /*message_id*/) { return Fail(ErrServiceNotInitialized); }

Status App::MoveToSpam(int64_t /*message_id*/) { return Fail(ErrServiceNotInitialized); }

Status App::MoveToTrash(int64_t /*message_id*/) { return Fail(ErrServiceNotInitialized); }

Status App::UpdateMessageFlags(int64_t /*message_id*/, const UpdateFlagsRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CleanupResultDTO> App::CleanupBySender(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CleanupResultDTO> App::CleanupBySenderAndSubject(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<CleanupResultDTO> App::CleanupSelectedGroups(const CleanupSelectedRequest& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<SimilarMessagesResult> App::FindSimilarMessages(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<SenderCleanupInfoDTO> App::GetSenderCleanupInfo(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<SenderSubjectGroupDTO>> App::GetSenderMessageGroups(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<int64_t>> App::MoveToTrashBatch(const std::vector<int64_t>& /*message_ids*/) {
  return Fail(ErrServiceNotInitialized);
}

// Prefetching is only a speed-up: without a prefetcher there is nothing to do and nothing failed.
Status App::PrefetchMessageBodies(const std::vector<int64_t>& /*message_ids*/) { return {}; }

Result<std::string> App::DownloadAttachment(int64_t /*id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::string> App::GetAttachmentContent(int64_t /*id*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::OpenAttachment(int64_t /*id*/) { return Fail(ErrServiceNotInitialized); }

}  // namespace nimbra
