/*
 * Reconciles an account's stored folders with the server's list in one Run. The stored sync state
 * is snapshotted before any write, then each non-internal server folder is upserted. Only after
 * that are new unsubscribed folders hidden, duplicate system folders hidden on a first discovery,
 * and vanished or internal folders deleted. Each helper re-reads the store, so it sees the rows
 * this run wrote and their ids. Callers pass the returned DiscoveryResult to FolderUnchanged to
 * decide which folders need a message sync.
 */
#include "backend/services/folder_discovery.h"

#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/folder_roles.h"

namespace nimbra {

// A missing entry on either side, such as a folder new on the server or an internal one, gives
// false. Stored {uid_next 120, mod-seq 5000} against current {120, 5000} gives true; current {121,
// 5000} gives false. A folder stored with 0 for both stays changed until a message sync writes
// real values.
bool FolderUnchanged(const DiscoveryResult& states, const std::string& full_path) {
  auto stored = states.stored.find(full_path);
  auto current = states.current.find(full_path);
  if (stored == states.stored.end() || current == states.current.end()) return false;
  return stored->second.uid_next > 0 && stored->second.uid_next == current->second.uid_next &&
         stored->second.highest_mod_seq > 0 &&
         stored->second.highest_mod_seq == current->second.highest_mod_seq;
}

FolderDiscovery::FolderDiscovery(FolderRepository& folders, MessageRepository& messages,
                                 const Logger& logger)
    : folders_(folders), messages_(messages), logger_(logger) {}

Result<DiscoveryResult> FolderDiscovery::Run(const Context& ctx, int64_t account_id,
                                             MailClient& client) {
  auto server = client.ListFolders(ctx);
  if (!server) return FailWrap("list folders", server.error());
  auto existing = folders_.ListByAccount(ctx, account_id);
  if (!existing) return FailWrap("list existing folders", existing.error());

  DiscoveryResult result;
  std::set<std::string> local_paths;
  for (const Folder& folder : *existing) {
    local_paths.insert(folder.full_path);
    // Filled from the rows as they were before this run's upserts, so it holds the previous run's
    // values.
    result.stored[folder.full_path] = {.uid_next = folder.uidnext,
                                       .highest_mod_seq = folder.highest_modseq};
  }

  const Timestamp now = Now();
  std::set<std::string> server_paths;
  std::vector<std::string> hide_candidates;
  for (const FolderInfo& info : *server) {
    // Internal paths are recorded here too, yet RemoveVanished still deletes their local rows
    // because it checks IsInternalFolder itself.
    server_paths.insert(info.full_path);
    if (IsInternalFolder(info.full_path)) continue;
    // Recorded before the upsert, so a folder whose upsert fails still has a current entry.
    result.current[info.full_path] = {
        .uid_next = info.uid_next,
        .highest_mod_seq = static_cast<int64_t>(info.highest_mod_seq)};
    const std::string role = DetectFolderType(info);
    // The upsert keeps the stored UIDVALIDITY, UIDNEXT, mod-seq and visibility of a known
    // folder: message sync compares the server against the previous run's values. A new folder
    // starts with no UIDNEXT and mod-seq: only a successful message sync may advance them, or a
    // folder whose first sync failed (or that a folder refresh found) would look unchanged
    // and its mail would never be fetched.
    Folder record{.account_id = account_id,
                  .name = info.name,
                  .full_path = info.full_path,
                  .folder_type = role,
                  .uidvalidity = info.uid_validity,
                  .uidnext = 0,
                  .message_count = static_cast<int>(info.message_count),
                  .unread_count = static_cast<int>(info.unread_count),
                  .highest_modseq = 0,
                  .sort_order = FolderSortOrder(role),
                  .is_visible = true,
                  .created_at = now,
                  .updated_at = now};
    if (auto upserted = folders_.Upsert(ctx, record); !upserted) {
      logger_.Warn("upsert folder failed", {{"path", info.full_path}, {"error", upserted.error()}});
      continue;
    }
    // Only folders absent from the store before this run qualify, so a known folder's visibility,
    // which the upsert keeps, is not reset here.
    if (!local_paths.contains(info.full_path) && role == kFolderNormal && !info.subscribed) {
      hide_candidates.push_back(info.full_path);
    }
  }

  // Done after the loop because HideFolder looks each row up by path to get the id the upsert
  // assigned.
  for (const std::string& path : hide_candidates) HideFolder(ctx, account_id, path);
  // An empty stored list means the account had no folders before this run, the only case in which
  // duplicates are hidden.
  if (existing->empty()) HideDuplicates(ctx, account_id, *server);
  // A failure here fails the whole run, although the upserts and hides above are already written.
  NIMBRA_TRY(RemoveVanished(ctx, account_id, server_paths));
  return result;
}

void FolderDiscovery::HideFolder(const Context& ctx, int64_t account_id,
                                 const std::string& full_path) {
  auto folder = folders_.GetByAccountAndPath(ctx, account_id, full_path);
  if (!folder) return;  // its upsert failed and was logged
  if (auto hidden = folders_.UpdateVisibility(ctx, folder->id, false); !hidden) {
    logger_.Warn("failed to hide unsubscribed folder",
                 {{"path", full_path}, {"error", hidden.error()}});
    return;
  }
  logger_.Info("auto-hidden unsubscribed folder", {{"path", full_path}});
}

void FolderDiscovery::HideDuplicates(const Context& ctx, int64_t account_id,
                                     const std::vector<FolderInfo>& server_folders) {
  std::map<std::string, FolderInfo> by_path;
  // If the server listed a path twice, the later entry wins.
  for (const FolderInfo& info : server_folders) by_path[info.full_path] = info;
  auto local = folders_.ListByAccount(ctx, account_id);
  if (!local) {
    // Deduplication is skipped without failing the run.
    logger_.Debug("dedup: list folders failed", {{"error", local.error()}});
    return;
  }
  for (const Folder& folder : DuplicateSystemFolders(*local, by_path)) {
    if (auto hidden = folders_.UpdateVisibility(ctx, folder.id, false); !hidden) {
      logger_.Warn("dedup: failed to hide folder",
                   {{"path", folder.full_path}, {"error", hidden.error()}});
      continue;
    }
    logger_.Info("dedup: hidden duplicate system folder",
                 {{"role", folder.folder_type}, {"path", folder.full_path}});
  }
}

Status FolderDiscovery::RemoveVanished(const Context& ctx, int64_t account_id,
                                       const std::set<std::string>& server_paths) {
  // Listed afresh so that rows upserted in this run are checked too.
  auto local = folders_.ListByAccount(ctx, account_id);
  if (!local) return FailWrap("list local folders", local.error());
  for (const Folder& folder : *local) {
    // A folder survives only when the server listed it and it is not internal.
    if (server_paths.contains(folder.full_path) && !IsInternalFolder(folder.full_path)) continue;
    logger_.Info("removing folder", {{"path", folder.full_path}});
    // A failed removal leaves the folder for the next discovery to try again.
    if (auto gone = messages_.DeleteByFolder(ctx, folder.id); !gone) {
      logger_.Warn("remove folder messages failed",
                   {{"path", folder.full_path}, {"error", gone.error()}});
    }
    // Attempted even when deleting its messages failed; each failure is only logged.
    if (auto gone = folders_.Delete(ctx, folder.id); !gone) {
      logger_.Warn("remove folder failed", {{"path", folder.full_path}, {"error", gone.error()}});
    }
  }
  return {};
}

}  // namespace nimbra
