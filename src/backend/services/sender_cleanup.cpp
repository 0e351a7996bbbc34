/*
 * Provides the cleanup actions that start from one message: counting and listing mail with the
 * same sender (and subject), grouping a sender's mail by subject, and moving such sets or an
 * arbitrary selection to the trash. Every move ends in TrashMessages. It filters the ids, moves
 * the survivors in one repository call, refreshes counts, and emits "messages:updated". For IMAP
 * accounts it then queues one server move per source folder through the pending-change service.
 * Public methods first read the message they are given, so an unknown id fails before anything is
 * moved.
 */
#include "backend/services/sender_cleanup.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "backend/repository/account_repository.h"
#include "backend/repository/folder_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/message_access_service.h"
#include "backend/services/message_action_service.h"
#include "backend/services/not_found.h"
#include "backend/services/pending_changes.h"

namespace nimbra {

SenderCleanupService::SenderCleanupService(AccountRepository& accounts, FolderRepository& folders,
                                           MessageRepository& messages,
                                           MessageAccessService& access,
                                           MessageActionService& actions,
                                           PendingChangeService& pending, EventEmitter& emitter,
                                           std::shared_ptr<Logger> logger)
    : accounts_(accounts),
      folders_(folders),
      messages_(messages),
      access_(access),
      actions_(actions),
      pending_(pending),
      emitter_(emitter),
      logger_(std::move(logger)) {}

namespace {

// Fetches a message by id. A failure is passed through NameNotFound with the name "message" and
// wrapped as "get message", so every public entry point reports an unknown message the same way.
Result<Message> ReadMessage(const Context& ctx, MessageRepository& messages, int64_t id) {
  auto m = messages.GetByID(ctx, id);
  if (!m) return FailWrap("get message", NameNotFound(m.error(), "message"));
  return m;
}

// Same as ReadMessage for folders, naming the failure "folder" and wrapping it as "get folder".
Result<Folder> ReadFolder(const Context& ctx, FolderRepository& folders, int64_t id) {
  auto f = folders.GetByID(ctx, id);
  if (!f) return FailWrap("get folder", NameNotFound(f.error(), "folder"));
  return f;
}

}  // namespace

// The message is read, then its folder. Passing m.id to FindSimilarInFolder keeps the opened
// message out of the list, so count is the number of other matches.
Result<SimilarMessagesResult> SenderCleanupService::FindSimilarMessages(const Context& ctx,
                                                                        int64_t message_id) {
  NIMBRA_ASSIGN_OR_RETURN(Message m, ReadMessage(ctx, messages_, message_id));
  NIMBRA_ASSIGN_OR_RETURN(Folder folder, ReadFolder(ctx, folders_, m.folder_id));
  // A default-constructed result has no ids and no sender fields, so callers see nothing to clean
  // up in the trash.
  if (folder.folder_type == "trash") return SimilarMessagesResult{};
  auto similar = messages_.FindSimilarInFolder(ctx, m.folder_id, m.from_address, m.subject, m.id);
  if (!similar) return FailWrap("find similar", similar.error());
  return SimilarMessagesResult{.count = static_cast<int64_t>(similar->size()),
                               .from_address = m.from_address,
                               .from_name = m.from_name,
                               .subject = m.subject,
                               .message_ids = std::move(*similar)};
}

// The two counts are best effort. A failed count is logged as a warning and its field keeps its
// initial value, while the call as a whole still succeeds with the sender and subject filled in.
Result<SenderCleanupInfoDTO> SenderCleanupService::GetSenderCleanupInfo(const Context& ctx,
                                                                        int64_t message_id) {
  NIMBRA_ASSIGN_OR_RETURN(Message m, ReadMessage(ctx, messages_, message_id));
  NIMBRA_ASSIGN_OR_RETURN(Folder folder, ReadFolder(ctx, folders_, m.folder_id));
  SenderCleanupInfoDTO info{
      .from_address = m.from_address, .from_name = m.from_name, .subject = m.subject};
  // In trash or junk, only the sender and subject are returned and neither count is queried.
  if (folder.folder_type == "trash" || folder.folder_type == "junk") return info;
  if (auto n = messages_.CountBySenderInFolder(ctx, m.folder_id, m.from_address)) {
    info.sender_in_folder = *n;
  } else {
    logger_->Warn("failed to count sender in folder", {{"error", n.error()}});
  }
  if (auto n = messages_.CountSimilarInFolder(ctx, m.folder_id, m.from_address, m.subject)) {
    info.similar_in_folder = *n;
  } else {
    logger_->Warn("failed to count similar in folder", {{"error", n.error()}});
  }
  return info;
}

// No folder-type check is made here. Ids that are already in the trash are dropped inside
// TrashMessages, so deleted_count is what was actually moved and can be lower than the number
// found.
Result<CleanupResultDTO> SenderCleanupService::CleanupBySender(const Context& ctx,
                                                               int64_t message_id) {
  NIMBRA_ASSIGN_OR_RETURN(Message m, ReadMessage(ctx, messages_, message_id));
  auto ids = messages_.FindBySenderInFolder(ctx, m.folder_id, m.from_address);
  if (!ids) return FailWrap("find by sender in folder", ids.error());
  NIMBRA_ASSIGN_OR_RETURN(auto moved,
                          TrashMessages(ctx, m.account_id, *ids, "cleanup: local move complete"));
  return CleanupResultDTO{.deleted_count = static_cast<int64_t>(moved.size())};
}

Result<CleanupResultDTO> SenderCleanupService::CleanupBySenderAndSubject(const Context& ctx,
                                                                         int64_t message_id) {
  NIMBRA_ASSIGN_OR_RETURN(Message m, ReadMessage(ctx, messages_, message_id));
  auto ids = messages_.FindSimilarInFolder(ctx, m.folder_id, m.from_address, m.subject, m.id);
  if (!ids) return FailWrap("find similar", ids.error());
  // FindSimilarInFolder left the opened message out, so it is appended here; without this the
  // message the user acted on would stay behind.
  ids->push_back(m.id);
  NIMBRA_ASSIGN_OR_RETURN(auto moved,
                          TrashMessages(ctx, m.account_id, *ids, "cleanup: local move complete"));
  return CleanupResultDTO{.deleted_count = static_cast<int64_t>(moved.size())};
}

// Unlike the folder-scoped methods, grouping uses the message's account id, so the groups cover
// all of that sender's mail in the account.
Result<std::vector<SenderSubjectGroupDTO>> SenderCleanupService::GetSenderMessageGroups(
    const Context& ctx, int64_t message_id) {
  NIMBRA_ASSIGN_OR_RETURN(Message m, ReadMessage(ctx, messages_, message_id));
  auto groups = messages_.GroupBySenderSubject(ctx, m.account_id, m.from_address);
  if (!groups) return FailWrap("group by sender subject", groups.error());
  std::vector<SenderSubjectGroupDTO> out;
  out.reserve(groups->size());
  // The repository rows are local to this call, so their strings and id vectors are moved into the
  // DTOs rather than copied.
  for (auto& g : *groups) {
    out.push_back(SenderSubjectGroupDTO{.subject = std::move(g.subject),
                                        .count = g.count,
                                        .oldest_date = g.oldest_date,
                                        .newest_date = g.newest_date,
                                        .preview_text = std::move(g.preview_text),
                                        .message_ids = std::move(g.message_ids)});
  }
  return out;
}

// No message is read here: the account and sender come straight from the request. Subjects are
// matched exactly through a set, so a subject repeated in the request counts once and one with no
// group adds nothing. For example, subjects {"A", "A", "C"} against groups A (3 ids) and B (2 ids)
// collects only A's 3 ids.
Result<CleanupResultDTO> SenderCleanupService::CleanupSelectedGroups(
    const Context& ctx, const CleanupSelectedRequest& request) {
  auto groups = messages_.GroupBySenderSubject(ctx, request.account_id, request.from_address);
  if (!groups) return FailWrap("group by sender subject", groups.error());
  const std::set<std::string> wanted(request.subjects.begin(), request.subjects.end());
  std::vector<int64_t> ids;
  for (const auto& g : *groups) {
    if (wanted.contains(g.subject))
      ids.insert(ids.end(), g.message_ids.begin(), g.message_ids.end());
  }
  NIMBRA_ASSIGN_OR_RETURN(
      auto moved, TrashMessages(ctx, request.account_id, ids, "cleanup: local move complete"));
  return CleanupResultDTO{.deleted_count = static_cast<int64_t>(moved.size())};
}

// The first id must load, because a failure there fails the whole call. Later ids that fail to
// load are logged and skipped.
Result<std::vector<int64_t>> SenderCleanupService::MoveToTrashBatch(
    const Context& ctx, const std::vector<int64_t>& message_ids) {
  if (message_ids.empty()) return std::vector<int64_t>{};
  auto first = messages_.GetByID(ctx, message_ids.front());
  if (!first) return FailWrap("get first message", NameNotFound(first.error(), "message"));
  // A selection may span accounts (the unified views): each account's messages go to its own
  // trash, in the order their accounts first appear.
  std::vector<int64_t> account_order{first->account_id};
  std::map<int64_t, std::vector<int64_t>> by_account{{first->account_id, {first->id}}};
  // The loop starts at 1 because the first message was already placed in by_account and
  // account_order.
  for (size_t i = 1; i < message_ids.size(); ++i) {
    auto m = messages_.GetByID(ctx, message_ids[i]);
    if (!m) {
      logger_->Warn("batch move to trash: skip message",
                    {{"messageId", message_ids[i]}, {"error", m.error()}});
      continue;
    }
    // try_emplace reports added only on an account's first sighting, which keeps account_order in
    // first-appearance order. For example, ids from accounts 7, 9, 7 give order [7, 9], with
    // account 7 holding the first and third ids.
    auto [it, added] = by_account.try_emplace(m->account_id);
    if (added) account_order.push_back(m->account_id);
    it->second.push_back(m->id);
  }
  std::vector<int64_t> moved;
  // Accounts are trashed one after another. An error from any account returns at once, and moves
  // already done for earlier accounts stay done.
  for (int64_t account_id : account_order) {
    NIMBRA_ASSIGN_OR_RETURN(auto done, TrashMessages(ctx, account_id, by_account[account_id],
                                                     "batch move to trash: local move complete"));
    moved.insert(moved.end(), done.begin(), done.end());
  }
  return moved;
}

// Filters the ids, moves the survivors to the account's trash in one call, then refreshes counts,
// emits events and queues the server side. The trash folder comes from GetOrCreateTrashFolder, so
// it may be created on the first cleanup.
Result<std::vector<int64_t>> SenderCleanupService::TrashMessages(
    const Context& ctx, int64_t account_id, const std::vector<int64_t>& message_ids,
    const char* log_message) {
  // An empty list returns before the trash folder is looked up, so no trash is created for
  // nothing.
  if (message_ids.empty()) return std::vector<int64_t>{};
  auto trash = actions_.GetOrCreateTrashFolder(ctx, account_id);
  if (!trash) return FailWrap("get trash folder", trash.error());

  // The source folder and UID are captured before the move, because afterwards the message row
  // points at the trash and the server must be told where each message came from.
  struct Source {
    int64_t folder_id = 0;
    int64_t uid = 0;
  };
  std::vector<int64_t> kept;
  std::map<int64_t, Source> sources;  // message id -> where it was
  std::map<int64_t, Folder> folders;  // source folders by id
  std::vector<int64_t> folder_order;  // in order of first appearance
  for (int64_t id : message_ids) {
    // sources only ever holds kept ids, so a kept id listed again is dropped here and moved once.
    if (sources.contains(id)) continue;  // listed twice
    auto m = messages_.GetByID(ctx, id);
    if (!m) {
      logger_->Warn("cleanup: skip message", {{"messageId", id}, {"error", m.error()}});
      continue;
    }
    // This guard keeps a message from reaching another account's trash, even when a caller passes
    // a mixed list.
    if (m->account_id != account_id) {
      logger_->Warn("cleanup: skip message of another account", {{"messageId", id}});
      continue;
    }
    // A message already in the trash is neither moved nor counted in the result.
    if (m->folder_id == trash->id) continue;
    // Each source folder is fetched once and cached. If a folder cannot be read, its message is
    // skipped. folder_order fixes the order used later for recounts, events and server moves.
    if (!folders.contains(m->folder_id)) {
      auto folder = folders_.GetByID(ctx, m->folder_id);
      if (!folder) {
        logger_->Warn("cleanup: skip message, folder not found",
                      {{"messageId", id}, {"error", folder.error()}});
        continue;
      }
      folders.emplace(m->folder_id, std::move(*folder));
      folder_order.push_back(m->folder_id);
    }
    kept.push_back(id);
    sources[id] = Source{.folder_id = m->folder_id, .uid = m->uid};
  }
  // When every id was filtered out, nothing is moved, no counts are refreshed and no events are
  // sent.
  if (kept.empty()) return std::vector<int64_t>{};

  // moved_ids can be fewer than kept, and it, not kept, drives the counts, the UIDs and the return
  // value.
  auto result = messages_.BulkMoveToFolder(ctx, kept, trash->id);
  if (!result) return FailWrap("bulk move to folder", result.error());
  logger_->Info(log_message, {{"count", static_cast<int64_t>(result->moved_ids.size())},
                              {"trashFolderId", trash->id}});

  // Source folders are recounted and announced first, then the trash, matching the event order
  // promised for this service.
  std::vector<int64_t> recount = folder_order;
  recount.push_back(trash->id);
  access_.RefreshFolderCounts(ctx, recount);
  for (int64_t folder_id : recount) {
    emitter_.Emit("messages:updated", nlohmann::json{{"folderId", folder_id}});
  }

  // One bulk move per source folder, UIDs in the order moved. A message that was still a
  // placeholder (moved before and not yet on the server at its new place) has no UID to move.
  std::map<int64_t, std::vector<int64_t>> uids_by_folder;
  // A previous UID of at least 1 reported by the move is preferred; otherwise the UID read before
  // the move is used. For example, an id with no previous_uids entry and a stored UID of 0 gets no
  // server move, and anything above kMaxServerUID is skipped too.
  for (int64_t id : result->moved_ids) {
    auto previous = result->previous_uids.find(id);
    int64_t uid = previous != result->previous_uids.end() && previous->second >= 1
                      ? previous->second
                      : sources[id].uid;
    if (uid <= 0 || uid > kMaxServerUID) continue;
    uids_by_folder[sources[id].folder_id].push_back(uid);
  }
  // The local move is already committed when the account lookup runs. If the lookup fails, the
  // moved ids are returned and no server change is queued.
  auto account = accounts_.GetByID(ctx, account_id);
  if (!account) {
    logger_->Warn("cleanup: get account failed",
                  {{"accountId", account_id}, {"error", account.error()}});
    return result->moved_ids;
  }
  // POP3 has no folders on the server: the move stays local.
  if (account->account_type != "imap") return result->moved_ids;
  // Server moves are submitted in folder_order, one per source folder that has UIDs. Each uses the
  // cached folder's full path and the trash's full path, and the UID vector is moved into the
  // change.
  for (int64_t folder_id : folder_order) {
    auto uids = uids_by_folder.find(folder_id);
    if (uids == uids_by_folder.end()) continue;
    pending_.Submit(ctx,
                    PendingChange{.account_id = account_id,
                                  .kind = PendingKind::Move,
                                  .folder_path = folders[folder_id].full_path,
                                  .uids = std::move(uids->second),
                                  .destination_path = trash->full_path},
                    "moveBatchOnServer");
  }
  return result->moved_ids;
}

}  // namespace nimbra
