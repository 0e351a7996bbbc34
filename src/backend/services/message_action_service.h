// The user's changes to messages: read, starred and pinned; moves to a folder, the trash, spam or
// back to the inbox; emptying trash and spam; marking folders, unified views and inbox splits
// read. Each changes the store and emits its events at once; the server follows through the
// pending-change store, which keeps the change until the server has it.
// Thread safety: holds no mutable state; may be called from any thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/message_access_dto.h"
#include "backend/models/folder.h"
#include "backend/models/message.h"
#include "backend/models/pending_change.h"

namespace nimbra {

class AccountRepository;
class EventEmitter;
class FolderRepository;
class MessageAccessService;
class MessageRepository;
class PendingChangeService;

class MessageActionService {
 public:
  static constexpr size_t kDeleteChunk = 500;

  // References are owned by App and outlive this.
  MessageActionService(AccountRepository& accounts, FolderRepository& folders,
                       MessageRepository& messages, MessageAccessService& access,
                       PendingChangeService& pending, EventEmitter& emitter,
                       std::shared_ptr<Logger> logger);

  Status UpdateMessageFlags(const Context& ctx, int64_t message_id, const UpdateFlagsRequest& r);
  // Fails with "cannot move message across accounts" for a folder of another account.
  Status MoveToFolder(const Context& ctx, int64_t message_id, int64_t folder_id);
  Status MoveToTrash(const Context& ctx, int64_t message_id);
  Status MoveToSpam(const Context& ctx, int64_t message_id);
  Status MoveToInbox(const Context& ctx, int64_t message_id);
  // Deletes every stored message of the folder (its role is not checked).
  Status EmptyFolder(const Context& ctx, int64_t folder_id);
  // EmptyFolder for every visible folder of the role in all accounts; one event at the end.
  Status EmptyUnifiedFolder(const Context& ctx, const std::string& folder_type);
  Status MarkFolderAsRead(const Context& ctx, int64_t folder_id);
  Status MarkUnifiedFolderAsRead(const Context& ctx, const std::string& folder_type);
  Status MarkFolderSplitAsRead(const Context& ctx, int64_t folder_id, int64_t split_id);
  Status MarkUnifiedSplitAsRead(const Context& ctx, int64_t split_id);

  // The account's first folder of the role ("trash" / "junk"), created locally when it has none.
  Result<Folder> GetOrCreateTrashFolder(const Context& ctx, int64_t account_id);
  Result<Folder> GetOrCreateSpamFolder(const Context& ctx, int64_t account_id);
  // Fails with "inbox folder not found for account %d".
  Result<Folder> FindInboxFolder(const Context& ctx, int64_t account_id);

 private:
  enum class MoveKind { Plain, Spam, NotSpam };

  Status Move(const Context& ctx, int64_t message_id, std::string_view what, MoveKind kind,
              const std::function<Result<Folder>(const Message&)>& destination);
  Result<Folder> GetOrCreateRoleFolder(const Context& ctx, int64_t account_id,
                                       std::string_view role, const char* name, int sort_order);
  // True when server changes of the account go through the pending store (IMAP only).
  bool ServerSide(const Context& ctx, int64_t account_id) const;
  void Submit(const Context& ctx, PendingChange change, std::string_view task) const;
  void EmitFolder(int64_t folder_id) const;
  void ZeroCounts(const Context& ctx, Folder folder) const;

  AccountRepository& accounts_;
  FolderRepository& folders_;
  MessageRepository& messages_;
  MessageAccessService& access_;
  PendingChangeService& pending_;
  EventEmitter& emitter_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
