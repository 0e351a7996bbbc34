// The durable queue of changes that still have to reach a mail server, oldest first.
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/core/time_format.h"
#include "backend/models/pending_change.h"

namespace nimbra {

class PendingChangeRepository {
 public:
  virtual ~PendingChangeRepository() = default;

  // Appends the change and sets change.id. REQUIRES: the account exists.
  virtual Status Create(const Context& ctx, PendingChange& change) = 0;
  // The account's changes in the order they were made, without their payloads (see Payload).
  virtual Result<std::vector<PendingChange>> ListByAccount(const Context& ctx,
                                                           int64_t account_id) const = 0;
  // The bytes a change carries (an upload's message); ErrNotFound when there is no such change.
  virtual Result<std::string> Payload(const Context& ctx, int64_t id) const = 0;
  // The accounts that have a change whose next attempt is due at `now`.
  virtual Result<std::vector<int64_t>> ListDueAccounts(const Context& ctx, Timestamp now) const = 0;
  // The change that still waits to move the local message away, or ErrNotFound.
  virtual Result<PendingChange> FindMoveOfMessage(const Context& ctx, int64_t message_id) const = 0;
  virtual Status UpdateDestination(const Context& ctx, int64_t id,
                                   const std::string& destination_path) = 0;
  // Counts a failed attempt: attempts + 1, the error text and when to try again.
  virtual Status RecordFailure(const Context& ctx, int64_t id, const std::string& error,
                               Timestamp next_attempt_at) = 0;
  // No row is no error: two replays may finish the same change.
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
};

}  // namespace nimbra
