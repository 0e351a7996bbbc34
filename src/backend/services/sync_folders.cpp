// The folder operations of the user interface: list, get, refresh, show or hide, change role.
#include <algorithm>

#include <fmt/format.h>

#include "backend/core/excerpt.h"
#include "backend/core/invalid_argument.h"
#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/quote.h"
#include "backend/repository/account_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/credential.h"
#include "backend/services/folder_discovery.h"
#include "backend/services/folder_roles.h"
#include "backend/services/sync_service.h"

namespace nimbra {

// The folder list is required. Both count queries are best effort: a failure is logged and the DTO
// keeps what FolderToDTO set for the affected counts.
Result<std::vector<FolderDTO>> SyncService::ListFolders(const Context& ctx,
                                                        int64_t account_id) const {
  auto folders = folders_.ListByAccount(ctx, account_id);
  if (!folders) return Fail(folders.error());
  auto counts = messages_.CountsByAccountFolders(ctx, account_id);
  if (!counts) {
    logger_->Warn("failed to count by account folders",
                  {{"accountId", account_id}, {"error", counts.error()}});
  }
  auto bulk = messages_.CountBulkByAccountFolders(ctx, account_id);
  if (!bulk) {
    logger_->Warn("failed to count bulk by account folders",
                  {{"accountId", account_id}, {"error", bulk.error()}});
  }
  std::vector<FolderDTO> out;
  out.reserve(folders->size());
  for (const Folder& folder : *folders) {
    FolderDTO dto = FolderToDTO(folder);
    if (counts) {
      auto it = counts->find(folder.id);
      // A folder with no entry in the counts map has no messages, so it shows 0 rather than
      // keeping the DTO's value.
      dto.message_count = it == counts->end() ? 0 : it->second.total;
      dto.unread_count = it == counts->end() ? 0 : it->second.unread;
    }
    // Bulk mail lives in its own tabs; junk and trash show everything they hold.
    if (bulk && folder.folder_type != kFolderJunk && folder.folder_type != kFolderTrash) {
      if (auto it = bulk->find(folder.id); it != bulk->end()) {
        // Bulk counts are subtracted and clamped at zero. For example, 10 total with 4 bulk shows
        // 6, and 3 total with 5 bulk shows 0.
        dto.message_count = std::max<int64_t>(0, dto.message_count - it->second.total);
        dto.unread_count = std::max<int64_t>(0, dto.unread_count - it->second.unread);
      }
    }
    out.push_back(std::move(dto));
  }
  return out;
}

// Failed counts are ignored silently here, leaving FolderToDTO's values. Only a missing folder
// fails the call.
Result<FolderDTO> SyncService::GetFolder(const Context& ctx, int64_t folder_id) const {
  auto folder = folders_.GetByID(ctx, folder_id);
  if (!folder) return Fail(folder.error());
  FolderDTO dto = FolderToDTO(*folder);
  if (auto total = messages_.CountByFolder(ctx, folder_id)) dto.message_count = *total;
  if (auto unread = messages_.CountUnreadByFolder(ctx, folder_id)) dto.unread_count = *unread;
  return dto;
}

Result<std::vector<FolderDTO>> SyncService::RefreshFolderList(const Context& ctx,
                                                              int64_t account_id) {
  auto account = accounts_.GetByID(ctx, account_id);
  if (!account) return FailWrap("get account", account.error());
  NIMBRA_ASSIGN_OR_RETURN(std::unique_ptr<MailClient> client, Connect(ctx, *account, nullptr));
  FolderDiscovery discovery(folders_, messages_, *logger_);
  // Discovery runs on the freshly connected client against the folder and message repositories.
  auto discovered = discovery.Run(ctx, account_id, *client);
  (void)client->Disconnect();  // discovery is done either way; a failed logout changes nothing
  if (!discovered) return FailWrap("sync folders", discovered.error());
  EmitAccountEvent("folders:updated", account_id);
  // The list is rebuilt from the store after discovery, with fresh counts, rather than taken from
  // discovery's result.
  return ListFolders(ctx, account_id);
}

Status SyncService::SetFolderVisible(const Context& ctx, int64_t folder_id, bool visible) {
  auto folder = folders_.GetByID(ctx, folder_id);
  if (!folder) return FailWrap("get folder", folder.error());
  auto account = accounts_.GetByID(ctx, folder->account_id);
  if (!account) return FailWrap("get account", account.error());

  // The server's subscription mirrors the choice where it can; the local choice stands anyway.
  std::unique_ptr<MailClient> client;
  // Only IMAP accounts touch the server. A missing credential, a failed connection or a failed
  // (un)subscribe is logged and the local change goes ahead anyway.
  if (account->account_type == "imap") {
    auto credential = GetCredential(ctx, *account, keychain_, oauth_);
    if (!credential) {
      logger_->Warn("get credential for subscription failed", {{"error", credential.error()}});
    } else if (auto connected = factory_.NewClient(ctx, *account, *credential); !connected) {
      logger_->Warn("connect for subscription failed", {{"error", connected.error()}});
    } else {
      client = std::move(*connected);
      if (visible) {
        if (auto done = client->Subscribe(ctx, folder->full_path); !done)
          logger_->Warn("subscribe failed", {{"path", folder->full_path}, {"error", done.error()}});
      } else if (auto done = client->Unsubscribe(ctx, folder->full_path); !done) {
        logger_->Warn("unsubscribe failed", {{"path", folder->full_path}, {"error", done.error()}});
      }
    }
  }
  // The local visibility is written while the client is still open; disconnecting afterwards does
  // not affect the result.
  auto updated = folders_.UpdateVisibility(ctx, folder_id, visible);
  if (client) (void)client->Disconnect();  // the subscription is settled; logout is a courtesy
  if (!updated) return FailWrap("update visibility", updated.error());
  EmitAccountEvent("folders:updated", folder->account_id);
  return {};
}

// The type must be a known role. For any role other than normal, every other folder of the account
// holding that role is first reset to normal, so the role ends up on this folder alone. A failure
// while clearing returns before this folder is changed, and folders already cleared stay normal.
Status SyncService::UpdateFolderType(const Context& ctx, int64_t folder_id,
                                     const std::string& folder_type) {
  if (!IsFolderRole(folder_type))
    return Fail(InvalidArgument("invalid folder type: " + Quoted(Excerpt(folder_type))));
  auto folder = folders_.GetByID(ctx, folder_id);
  if (!folder) return FailWrap("get folder", folder.error());
  if (folder_type != kFolderNormal) {
    auto folders = folders_.ListByAccount(ctx, folder->account_id);
    if (!folders) return FailWrap("list folders", folders.error());
    for (const Folder& other : *folders) {
      // The target folder itself is skipped, so choosing a role it already has leaves it untouched
      // until the final update.
      if (other.id == folder_id || other.folder_type != folder_type) continue;
      if (auto cleared = folders_.UpdateFolderType(ctx, other.id, std::string(kFolderNormal));
          !cleared) {
        return FailWrap(fmt::format("clear existing {} folder", folder_type), cleared.error());
      }
    }
  }
  if (auto updated = folders_.UpdateFolderType(ctx, folder_id, folder_type); !updated)
    return FailWrap("update folder type", updated.error());
  EmitAccountEvent("folders:updated", folder->account_id);
  return {};
}

}  // namespace nimbra
