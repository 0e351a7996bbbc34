/*
 * Applies the user's changes to stored messages and folders, then queues the matching server work.
 * The actions write the store through the repositories first, then refresh or reset folder counts
 * and, except for flag updates, emit "messages:updated". After that they build a PendingChange and
 * give it to Submit, which passes it on only for IMAP accounts. All four moves share Move, which
 * gets the destination from a callback and gives the moved message a negative placeholder UID;
 * RealUIDs keeps such placeholders out of every server request. Server UIDs are read before the
 * local delete or mark-read that would hide them.
 */
#include "backend/services/message_action_service.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/repository/account_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/folder_roles.h"
#include "backend/services/message_access_service.h"
#include "backend/services/not_found.h"
#include "backend/services/pending_changes.h"

namespace nimbra {
namespace {

// Takes the vector by value and filters the copy. For example, {12, -42, 0, 7} becomes {12, 7}:
// the -42 a local move left behind and any zero UID are dropped.
std::vector<int64_t> RealUIDs(std::vector<int64_t> uids) {
  std::erase_if(uids, [](int64_t uid) { return uid <= 0; });  // placeholders are not on the server
  return uids;
}

}  // namespace

MessageActionService::MessageActionService(AccountRepository& accounts, FolderRepository& folders,
                                           MessageRepository& messages,
                                           MessageAccessService& access,
                                           PendingChangeService& pending, EventEmitter& emitter,
                                           std::shared_ptr<Logger> logger)
    : accounts_(accounts),
      folders_(folders),
      messages_(messages),
      access_(access),
      pending_(pending),
      emitter_(emitter),
      logger_(std::move(logger)) {}

// Any lookup failure counts as not server-side, so the change stays local and only a warning is
// logged. The match is exact, so only the type string "imap" qualifies.
bool MessageActionService::ServerSide(const Context& ctx, int64_t account_id) const {
  auto account = accounts_.GetByID(ctx, account_id);
  if (!account) {
    logger_->Warn("server push: get account failed",
                  {{"accountId", account_id}, {"error", account.error()}});
    return false;
  }
  // POP3 has no flags, folders or moves on the server: the change stays local.
  return account->account_type == "imap";
}

// Every server-bound change passes through here. For a non-IMAP account, or one that cannot be
// read, the change is dropped silently after the local change has already been made. Callers
// therefore never see a server-queue result.
void MessageActionService::Submit(const Context& ctx, PendingChange change,
                                  std::string_view task) const {
  if (!ServerSide(ctx, change.account_id)) return;
  pending_.Submit(ctx, std::move(change), task);
}

// Tells listeners to reload one folder. Unified actions emit a single folderType event instead of
// one per folder.
void MessageActionService::EmitFolder(int64_t folder_id) const {
  emitter_.Emit("messages:updated", nlohmann::json{{"folderId", folder_id}});
}

// Works on its own copy of the folder record. A failed write is only logged, so the caller's store
// change stands even when the counts stay stale.
void MessageActionService::ZeroCounts(const Context& ctx, Folder folder) const {
  folder.message_count = 0;
  folder.unread_count = 0;
  folder.updated_at = Now();
  if (auto updated = folders_.Update(ctx, folder); !updated) {
    logger_->Warn("update folder counts failed",
                  {{"folderId", folder.id}, {"error", updated.error()}});
  }
}

// Unset fields in the request keep the stored values. The store write happens first; the server
// push follows only if read or starred was requested and the message has a real UID.
Status MessageActionService::UpdateMessageFlags(const Context& ctx, int64_t message_id,
                                                const UpdateFlagsRequest& r) {
  auto found = messages_.GetByID(ctx, message_id);
  if (!found) return Fail(NameNotFound(found.error(), "message"));
  Message m = std::move(*found);
  // Captured before the request is applied, so counts are recomputed only when the read state
  // actually flips. Changing only the star skips the recount.
  const bool was_read = m.is_read;
  if (r.is_read) m.is_read = *r.is_read;
  if (r.is_starred) m.is_starred = *r.is_starred;
  if (r.is_pinned) m.is_pinned = *r.is_pinned;
  m.updated_at = Now();
  // All five flags are written and pushed together, including those the request did not touch. The
  // server therefore gets the complete flag state as stored.
  const FlagValues flags{.is_read = m.is_read,
                         .is_starred = m.is_starred,
                         .is_answered = m.is_answered,
                         .is_draft = m.is_draft,
                         .is_deleted = m.is_deleted};
  if (auto written = messages_.UpdateFlags(ctx, message_id, flags); !written) {
    return FailWrap("update flags", written.error());
  }
  // UpdateFlags writes the flag columns. Pinning is carried by the full record write below, so it
  // happens only when the request sets is_pinned.
  if (r.is_pinned) {
    if (auto written = messages_.Update(ctx, m); !written) {
      return FailWrap("update pinned", written.error());
    }
  }
  if (was_read != m.is_read) access_.RefreshFolderCounts(ctx, {m.folder_id});
  if (!r.is_read && !r.is_starred) return {};  // pinning is local only
  if (m.uid <= 0) {
    // FIXME: flags of a message whose move has not reached the server yet stay local until the
    // destination's next sync brings the server's copy.
    logger_->Info("push flags: message not yet on the server at its new place",
                  {{"messageId", message_id}});
    return {};
  }
  // A failed folder read is logged and still returns success. The local flag change stands; only
  // the server push is skipped.
  auto folder = folders_.GetByID(ctx, m.folder_id);
  if (!folder) {
    logger_->Warn("push flags: get folder failed", {{"error", folder.error()}});
    return {};
  }
  Submit(ctx,
         PendingChange{.account_id = m.account_id,
                       .message_id = m.id,
                       .kind = PendingKind::Flags,
                       .folder_path = folder->full_path,
                       .uids = {m.uid},
                       .is_read = flags.is_read,
                       .is_starred = flags.is_starred,
                       .is_answered = flags.is_answered,
                       .is_draft = flags.is_draft,
                       .is_deleted = flags.is_deleted},
         "pushFlagsToServer");
  return {};
}

// The destination callback picks the target and may fail, for example when the folder belongs to
// another account. Moving to the current folder returns success without writing anything. The
// local move, count refresh and events all happen before any server work.
Status MessageActionService::Move(
    const Context& ctx, int64_t message_id, std::string_view what, MoveKind kind,
    const std::function<Result<Folder>(const Message&)>& destination) {
  auto message = messages_.GetByID(ctx, message_id);
  if (!message) return FailWrap("get message", NameNotFound(message.error(), "message"));
  NIMBRA_ASSIGN_OR_RETURN(Folder dest, destination(*message));
  if (message->folder_id == dest.id) return {};
  auto source = folders_.GetByID(ctx, message->folder_id);
  if (!source) return FailWrap("get source folder", source.error());
  // Read before the placeholder overwrites it below. The server operation must name the UID the
  // message has in the source folder.
  const int64_t server_uid = message->uid;

  Message moved = *message;
  const Timestamp now = Now();
  moved.folder_id = dest.id;
  // Message id 42 gets UID -42. Because the value is negative, RealUIDs and the UID checks here
  // treat the message as not yet on the server.
  moved.uid = -moved.id;  // a placeholder until the destination's next sync stores the copy
  moved.updated_at = now;
  moved.moved_at = now;
  if (auto written = messages_.Update(ctx, moved); !written) {
    return FailWrap(fmt::format("move message to {}", what), written.error());
  }
  access_.RefreshFolderCounts(ctx, {source->id, dest.id});
  EmitFolder(source->id);
  EmitFolder(dest.id);

  // A non-positive UID means the earlier local move is still queued. Instead of queuing a second
  // move with no server UID, the waiting move is pointed at the new destination.
  if (server_uid <= 0) {
    // Moved again before the server caught up: the waiting move goes straight to the new place.
    if (!pending_.RedirectPendingMove(ctx, message_id, dest.full_path)) {
      logger_->Warn("move on server: message not yet on the server at its new place",
                    {{"messageId", message_id}});
    }
    return {};
  }
  // The path is the source folder, and the UID is the one on the server before this move.
  // MoveToInbox's NotSpam kind also becomes SpamMove with the task "spamMoveOnServer", but its
  // spam field is false.
  PendingChange change{.account_id = message->account_id,
                       .message_id = message_id,
                       .kind = kind == MoveKind::Plain ? PendingKind::Move : PendingKind::SpamMove,
                       .folder_path = source->full_path,
                       .uids = {server_uid},
                       .destination_path = dest.full_path,
                       .spam = kind == MoveKind::Spam};
  Submit(ctx, std::move(change), kind == MoveKind::Plain ? "moveOnServer" : "spamMoveOnServer");
  return {};
}

Status MessageActionService::MoveToFolder(const Context& ctx, int64_t message_id,
                                          int64_t folder_id) {
  // The lambda captures ctx and folder_id by reference. This is sound only because Move calls it
  // synchronously, before returning.
  return Move(ctx, message_id, "folder", MoveKind::Plain, [&](const Message& m) -> Result<Folder> {
    auto folder = folders_.GetByID(ctx, folder_id);
    if (!folder) {
      return FailWrap("get destination folder", NameNotFound(folder.error(), "folder"));
    }
    if (folder->account_id != m.account_id) {
      return Fail("cannot move message across accounts");
    }
    return folder;
  });
}

Status MessageActionService::MoveToTrash(const Context& ctx, int64_t message_id) {
  return Move(ctx, message_id, "trash", MoveKind::Plain, [&](const Message& m) -> Result<Folder> {
    auto folder = GetOrCreateTrashFolder(ctx, m.account_id);
    if (!folder) return FailWrap("get trash folder", folder.error());
    return folder;
  });
}

Status MessageActionService::MoveToSpam(const Context& ctx, int64_t message_id) {
  return Move(ctx, message_id, "spam", MoveKind::Spam, [&](const Message& m) -> Result<Folder> {
    auto folder = GetOrCreateSpamFolder(ctx, m.account_id);
    if (!folder) return FailWrap("get spam folder", folder.error());
    return folder;
  });
}

Status MessageActionService::MoveToInbox(const Context& ctx, int64_t message_id) {
  return Move(ctx, message_id, "inbox", MoveKind::NotSpam, [&](const Message& m) -> Result<Folder> {
    auto folder = FindInboxFolder(ctx, m.account_id);
    if (!folder) return FailWrap("find inbox folder", folder.error());
    return folder;
  });
}

// Returns the first folder of the account whose folder_type equals the role. Otherwise it creates
// one whose name and full_path are both the given name, and that new folder exists only in the
// store.
Result<Folder> MessageActionService::GetOrCreateRoleFolder(const Context& ctx, int64_t account_id,
                                                           std::string_view role, const char* name,
                                                           int sort_order) {
  NIMBRA_ASSIGN_OR_RETURN(auto folders, folders_.ListByAccount(ctx, account_id));
  for (const Folder& f : folders)
    if (f.folder_type == role) return f;
  const Timestamp now = Now();
  Folder created{.account_id = account_id,
                 .name = name,
                 .full_path = name,
                 .folder_type = std::string(role),
                 .sort_order = sort_order,
                 .created_at = now,
                 .updated_at = now};
  if (auto stored = folders_.Create(ctx, created); !stored) {
    return FailWrap(fmt::format("create {} folder", role), stored.error());
  }
  return created;
}

Result<Folder> MessageActionService::GetOrCreateTrashFolder(const Context& ctx,
                                                            int64_t account_id) {
  // Names the folder "Trash" with sort order 5 when it has to be created.
  return GetOrCreateRoleFolder(ctx, account_id, kFolderTrash, "Trash", 5);
}

Result<Folder> MessageActionService::GetOrCreateSpamFolder(const Context& ctx, int64_t account_id) {
  // Names the folder "Junk" with sort order 4 when it has to be created.
  return GetOrCreateRoleFolder(ctx, account_id, kFolderJunk, "Junk", 4);
}

// Unlike trash and spam, a missing inbox is never created. MoveToInbox fails with this message
// instead.
Result<Folder> MessageActionService::FindInboxFolder(const Context& ctx, int64_t account_id) {
  NIMBRA_ASSIGN_OR_RETURN(auto folders, folders_.ListByAccount(ctx, account_id));
  for (const Folder& f : folders)
    if (f.folder_type == kFolderInbox) return f;
  return Fail(fmt::format("inbox folder not found for account {}", account_id));
}

Status MessageActionService::EmptyFolder(const Context& ctx, int64_t folder_id) {
  auto folder = folders_.GetByID(ctx, folder_id);
  if (!folder) return FailWrap("get folder", NameNotFound(folder.error(), "folder"));
  // Listed before the delete, because the rows and their UIDs are gone afterwards. A listing
  // failure aborts before anything is deleted.
  auto uids = messages_.ListUIDsByFolder(ctx, folder_id);
  if (!uids) return FailWrap("list uids", uids.error());
  if (auto deleted = messages_.DeleteByFolder(ctx, folder_id); !deleted) {
    return FailWrap("delete by folder", deleted.error());
  }
  ZeroCounts(ctx, *folder);
  EmitFolder(folder_id);
  const std::vector<int64_t> real = RealUIDs(std::move(*uids));
  // Sends the real UIDs in requests of at most kDeleteChunk. For example, 1200 UIDs go as [0,500),
  // [500,1000) and [1000,1200). An empty list sends nothing.
  for (size_t first = 0; first < real.size(); first += kDeleteChunk) {
    const size_t last = std::min(first + kDeleteChunk, real.size());
    Submit(ctx,
           PendingChange{.account_id = folder->account_id,
                         .kind = PendingKind::Delete,
                         .folder_path = folder->full_path,
                         .uids = std::vector<int64_t>(real.begin() + static_cast<ptrdiff_t>(first),
                                                      real.begin() + static_cast<ptrdiff_t>(last))},
           "emptyTrashOnServer");
  }
  return {};
}

// A failure in one folder is logged and that folder is skipped, while the rest are still emptied.
// Success is returned even if every folder failed.
Status MessageActionService::EmptyUnifiedFolder(const Context& ctx,
                                                const std::string& folder_type) {
  auto folders = folders_.ListVisibleByType(ctx, folder_type);
  if (!folders) return FailWrap("list folders by type", folders.error());
  for (const Folder& folder : *folders) {
    auto uids = messages_.ListUIDsByFolder(ctx, folder.id);
    if (!uids) {
      logger_->Error("list uids failed", {{"folderId", folder.id}, {"error", uids.error()}});
      continue;
    }
    if (auto deleted = messages_.DeleteByFolder(ctx, folder.id); !deleted) {
      logger_->Error("delete by folder failed",
                     {{"folderId", folder.id}, {"error", deleted.error()}});
      continue;  // nothing was deleted here, so nothing may go to the server either
    }
    ZeroCounts(ctx, folder);
    const std::vector<int64_t> real = RealUIDs(std::move(*uids));
    for (size_t first = 0; first < real.size(); first += kDeleteChunk) {
      const size_t last = std::min(first + kDeleteChunk, real.size());
      Submit(
          ctx,
          PendingChange{.account_id = folder.account_id,
                        .kind = PendingKind::Delete,
                        .folder_path = folder.full_path,
                        .uids = std::vector<int64_t>(real.begin() + static_cast<ptrdiff_t>(first),
                                                     real.begin() + static_cast<ptrdiff_t>(last))},
          "emptyTrashOnServer");
    }
  }
  emitter_.Emit("messages:updated", nlohmann::json{{"folderType", folder_type}});
  return {};
}

Status MessageActionService::MarkFolderAsRead(const Context& ctx, int64_t folder_id) {
  auto folder = folders_.GetByID(ctx, folder_id);
  if (!folder) return FailWrap("get folder", NameNotFound(folder.error(), "folder"));
  // The UIDs the user saw: mail that reached the server since the last sync stays unread there.
  auto uids = messages_.ListUIDsByFolder(ctx, folder_id);
  // The listing result is checked only after the local mark. A failed listing still lets the
  // folder be marked read locally, and only the server push is skipped.
  auto changed = messages_.MarkAllReadByFolder(ctx, folder_id);
  if (!changed) return FailWrap("mark all read", changed.error());
  // Zero changed rows means nothing was unread. The method then returns without a count write, an
  // event or a server change.
  if (*changed == 0) return {};
  Folder updated = *folder;
  updated.unread_count = 0;
  updated.updated_at = Now();
  (void)folders_.Update(ctx, updated);  // the count is recomputed by the next listing anyway
  EmitFolder(folder_id);
  if (!uids) {
    logger_->Warn("mark all read on server: list uids failed", {{"error", uids.error()}});
    return {};
  }
  Submit(ctx,
         PendingChange{.account_id = folder->account_id,
                       .kind = PendingKind::MarkRead,
                       .folder_path = folder->full_path,
                       .uids = RealUIDs(std::move(*uids))},
         "markAllAsReadOnServer");
  return {};
}

Status MessageActionService::MarkUnifiedFolderAsRead(const Context& ctx,
                                                     const std::string& folder_type) {
  // Only folders whose stored unread_count was positive before marking are considered, both for
  // collecting UIDs and for the updates below.
  auto folders = folders_.ListVisibleByType(ctx, folder_type);
  if (!folders) return FailWrap("list folders by type", folders.error());
  std::map<int64_t, std::vector<int64_t>> uids;
  for (const Folder& f : *folders) {
    if (f.unread_count <= 0) continue;
    // A failed listing silently leaves this folder out of the map. That folder is still marked
    // read locally but gets no server change.
    if (auto list = messages_.ListUIDsByFolder(ctx, f.id)) uids[f.id] = RealUIDs(std::move(*list));
  }
  auto changed = messages_.MarkAllReadByFolderType(ctx, folder_type);
  if (!changed) return FailWrap("mark all read by folder type", changed.error());
  if (*changed == 0) return {};
  // Each folder is taken by value, so it can be modified and written without touching the listed
  // records.
  for (Folder f : *folders) {
    if (f.unread_count <= 0) continue;
    f.unread_count = 0;
    f.updated_at = Now();
    (void)folders_.Update(ctx, f);  // the count is recomputed by the next listing anyway
    // The UIDs are moved out of the map into the change. Folders with no real UIDs send nothing.
    if (auto it = uids.find(f.id); it != uids.end() && !it->second.empty()) {
      Submit(ctx,
             PendingChange{.account_id = f.account_id,
                           .kind = PendingKind::MarkRead,
                           .folder_path = f.full_path,
                           .uids = std::move(it->second)},
             "markAllAsReadOnServer");
    }
  }
  emitter_.Emit("messages:updated", nlohmann::json{{"folderType", folder_type}});
  return {};
}

Status MessageActionService::MarkFolderSplitAsRead(const Context& ctx, int64_t folder_id,
                                                   int64_t split_id) {
  // Only unread messages in this split are listed. Unread mail in other splits of the folder is
  // left alone, both locally and on the server.
  auto uids = messages_.ListUnreadUIDsByFolderSplit(ctx, folder_id, split_id);
  if (!uids) return FailWrap("list unread uids", uids.error());
  auto changed = messages_.MarkAllReadByFolderSplit(ctx, folder_id, split_id);
  if (!changed) return FailWrap("mark all read by folder split", changed.error());
  if (*changed == 0) return {};
  // The folder's count is recounted from the store rather than set to zero, because other splits
  // may still hold unread mail. For example, 10 unread with 4 in this split leaves 6.
  if (auto unread = messages_.CountUnreadByFolder(ctx, folder_id); !unread) {
    logger_->Warn("recount unread after split mark-read", {{"error", unread.error()}});
  } else if (auto folder = folders_.GetByID(ctx, folder_id)) {
    Folder updated = *folder;
    updated.unread_count = static_cast<int>(*unread);
    updated.updated_at = Now();
    (void)folders_.Update(ctx, updated);  // the count is recomputed by the next listing anyway
    std::vector<int64_t> real = RealUIDs(std::move(*uids));
    if (!real.empty()) {
      Submit(ctx,
             PendingChange{.account_id = folder->account_id,
                           .kind = PendingKind::MarkRead,
                           .folder_path = folder->full_path,
                           .uids = std::move(real)},
             "markMessagesAsReadOnServer");
    }
  }
  EmitFolder(folder_id);
  return {};
}

// Works only on inbox folders, across all accounts. The groups map each folder id to the unread
// UIDs of this split in that folder, and is read before the local mark-read.
Status MessageActionService::MarkUnifiedSplitAsRead(const Context& ctx, int64_t split_id) {
  const std::string inbox(kFolderInbox);
  auto groups = messages_.ListUnreadUIDGroupsByFolderTypeSplit(ctx, inbox, split_id);
  if (!groups) return FailWrap("list unread uid groups", groups.error());
  auto changed = messages_.MarkAllReadByFolderTypeSplit(ctx, inbox, split_id);
  if (!changed) return FailWrap("mark all read by folder type split", changed.error());
  if (*changed == 0) return {};
  for (auto& [folder_id, uids] : *groups) {
    auto folder = folders_.GetByID(ctx, folder_id);
    auto unread = messages_.CountUnreadByFolder(ctx, folder_id);
    // A folder that cannot be read or recounted is skipped. Its messages are already read locally,
    // but no server change is queued for them.
    if (!folder || !unread) {
      logger_->Warn("recount unread after unified split mark-read", {{"folderId", folder_id}});
      continue;
    }
    Folder updated = *folder;
    updated.unread_count = static_cast<int>(*unread);
    updated.updated_at = Now();
    (void)folders_.Update(ctx, updated);  // the count is recomputed by the next listing anyway
    std::vector<int64_t> real = RealUIDs(std::move(uids));
    if (real.empty()) continue;
    Submit(ctx,
           PendingChange{.account_id = folder->account_id,
                         .kind = PendingKind::MarkRead,
                         .folder_path = folder->full_path,
                         .uids = std::move(real)},
           "markMessagesAsReadOnServer");
  }
  emitter_.Emit("messages:updated", nlohmann::json{{"folderType", inbox}});
  return {};
}

}  // namespace nimbra
