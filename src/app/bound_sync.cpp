// Sync runs and folders.
#include "app/app.h"

#include "backend/services/sync_service.h"

namespace nimbra {

// Each method here fails with ErrServiceNotInitialized while sync_service_ is unset, and ErrorCode
// reports that as "unavailable". Otherwise it forwards its arguments to the service unchanged.
Result<FolderDTO> App::GetFolder(int64_t folder_id) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->GetFolder(AppContext(), folder_id);
}

// Unlike the folder calls, the status lookup and StopSync pass no AppContext(); only the account
// id reaches the service.
Result<SyncProgressEvent> App::GetSyncStatus(int64_t account_id) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->GetSyncStatus(account_id);
}

Result<std::vector<FolderDTO>> App::ListFolders(int64_t account_id) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->ListFolders(AppContext(), account_id);
}

Result<std::vector<FolderDTO>> App::RefreshFolderList(int64_t account_id) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->RefreshFolderList(AppContext(), account_id);
}

Status App::SetFolderVisible(int64_t folder_id, bool visible) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->SetFolderVisible(AppContext(), folder_id, visible);
}

Status App::StopSync(int64_t account_id) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->StopSync(account_id);
}

Status App::SyncAccount(int64_t account_id) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->SyncAccount(AppContext(), account_id);
}

// One call covers every account through the service. The single Status returned is whatever the
// service gives, with no per-account result here.
Status App::SyncAllAccounts() {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->SyncAllAccounts(AppContext());
}

// folder_type gets no check here; it reaches the service exactly as given.
Status App::UpdateFolderType(int64_t folder_id, const std::string& folder_type) {
  if (!sync_service_) return Fail(ErrServiceNotInitialized);
  return sync_service_->UpdateFolderType(AppContext(), folder_id, folder_type);
}

}  // namespace nimbra
