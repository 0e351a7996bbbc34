// One row of `pending_changes`: a change the user made to messages that the server has not
// confirmed yet. Kept until the server has it or refuses it for good, so that a failed push is
// retried and a sync never brings the old server state back over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/time_format.h"

namespace nimbra {

// What the server is to do; the text is the stored `kind`.
enum class PendingKind {
  Flags,     // SetFlags(folder, uids[0], flags)
  Move,      // MoveMessage(folder, uids[0], destination); MoveMessages for several uids
  SpamMove,  // keywords for spam training, then MoveMessage; `spam` says which way
  Delete,    // DeleteMessages(folder, uids): \Deleted and expunge
  MarkRead,  // MarkMessagesAsRead(folder, uids)
  Append,    // AppendMessage(folder, payload, flags): a copy of a sent message
};

struct PendingChange {
  int64_t id = 0;  // also the order in which changes are replayed
  int64_t account_id = 0;
  int64_t message_id = 0;  // the local message, 0 for folder-wide changes
  PendingKind kind = PendingKind::Flags;
  std::string folder_path{};
  std::vector<int64_t> uids{};
  std::string destination_path{};
  // Flags: the five server flags after the change.
  bool is_read = false;
  bool is_starred = false;
  bool is_answered = false;
  bool is_draft = false;
  bool is_deleted = false;
  bool spam = false;  // SpamMove: true "is spam", false "is not spam"
  std::string payload{};  // Append: the message bytes
  int attempts = 0;
  std::string last_error{};
  Timestamp next_attempt_at{};  // unset: due at once
  Timestamp created_at{};       // unset creates the current time
};

std::string_view PendingKindName(PendingKind kind);
// False for a text that names no kind.
bool ParsePendingKind(std::string_view text, PendingKind& kind);

}  // namespace nimbra
