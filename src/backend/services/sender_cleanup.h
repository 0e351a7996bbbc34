// Cleaning up mail of one kind from an open message: how much of the same sender (and subject)
// lies in its folder, a sender's mail grouped by subject, and moving such sets, or a selection,
// to the trash in one step. The store moves everything in one transaction at once; the server
// follows through the pending-change store with one bulk move per account and source folder.
// A message is only ever moved to the trash of its own account, and the server is told the
// folder each message really came from.
// Events: "messages:updated" {folderId} for every source folder, then for the trash.
// Thread safety: holds no mutable state; may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/upkeep_dto.h"

namespace nimbra {

class AccountRepository;
class EventEmitter;
class FolderRepository;
class MessageAccessService;
class MessageActionService;
class MessageRepository;
class PendingChangeService;

class SenderCleanupService {
 public:
  // References are owned by App and outlive this.
  SenderCleanupService(AccountRepository& accounts, FolderRepository& folders,
                       MessageRepository& messages, MessageAccessService& access,
                       MessageActionService& actions, PendingChangeService& pending,
                       EventEmitter& emitter, std::shared_ptr<Logger> logger);

  // The folder's other messages with exactly this sender address and subject; none in a trash.
  Result<SimilarMessagesResult> FindSimilarMessages(const Context& ctx, int64_t message_id);
  // Both counts are 0 in a trash or junk folder; a count that fails is logged and reads 0.
  Result<SenderCleanupInfoDTO> GetSenderCleanupInfo(const Context& ctx, int64_t message_id);
  // Every message of the folder from the sender, this one included.
  Result<CleanupResultDTO> CleanupBySender(const Context& ctx, int64_t message_id);
  // This message and the folder's others with the same sender and subject.
  Result<CleanupResultDTO> CleanupBySenderAndSubject(const Context& ctx, int64_t message_id);
  // The account's mail from the message's sender (outside trash and junk), by subject.
  Result<std::vector<SenderSubjectGroupDTO>> GetSenderMessageGroups(const Context& ctx,
                                                                    int64_t message_id);
  // The groups whose subject is exactly one of the given ones.
  Result<CleanupResultDTO> CleanupSelectedGroups(const Context& ctx,
                                                 const CleanupSelectedRequest& request);
  // The selection, each message to its own account's trash; returns the ids moved (those
  // already in the trash are not).
  Result<std::vector<int64_t>> MoveToTrashBatch(const Context& ctx,
                                                const std::vector<int64_t>& message_ids);

 private:
  // Moves the account's listed messages to its trash; returns the ids moved, in list order.
  Result<std::vector<int64_t>> TrashMessages(const Context& ctx, int64_t account_id,
                                             const std::vector<int64_t>& message_ids,
                                             const char* log_message);

  AccountRepository& accounts_;
  FolderRepository& folders_;
  MessageRepository& messages_;
  MessageAccessService& access_;
  MessageActionService& actions_;
  PendingChangeService& pending_;
  EventEmitter& emitter_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
