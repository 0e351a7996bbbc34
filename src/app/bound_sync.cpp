// Sync runs and folders.
// FIXME: SyncService is not built yet; each method forwards to it once it lands.
#include "app/app.h"

namespace nimbra {

Result<FolderDTO> App::GetFolder(int64_t /*folder_id*/) { return Fail(ErrServiceNotInitialized); }

Result<SyncProgressEvent> App::GetSyncStatus(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<FolderDTO>> App::ListFolders(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Result<std::vector<FolderDTO>> App::RefreshFolderList(int64_t /*account_id*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::SetFolderVisible(int64_t /*folder_id*/, bool /*visible*/) {
  return Fail(ErrServiceNotInitialized);
}

Status App::StopSync(int64_t /*account_id*/) { return Fail(ErrServiceNotInitialized); }

Status App::SyncAccount(int64_t /*account_id*/) { return Fail(ErrServiceNotInitialized); }

Status App::SyncAllAccounts() { return Fail(ErrServiceNotInitialized); }

Status App::UpdateFolderType(int64_t /*folder_id*/, const std::string& /*folder_type*/) {
  return Fail(ErrServiceNotInitialized);
}

}  // namespace nimbra
