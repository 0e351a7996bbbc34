// PendingChangeRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/pending_change_repository.h"

namespace nimbra {

// Final PendingChangeRepository that keeps the database by reference and a shared logger; every
// override takes the caller's Context as its first argument.
class SqlPendingChangeRepository final : public PendingChangeRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlPendingChangeRepository(Database& db, std::shared_ptr<Logger> logger);

  // Takes the change by non-const reference, unlike the read methods, so the call may write fields
  // back into the caller's object.
  Status Create(const Context& ctx, PendingChange& change) override;
  Result<std::vector<PendingChange>> ListByAccount(const Context& ctx,
                                                   int64_t account_id) const override;
  Result<std::string> Payload(const Context& ctx, int64_t id) const override;
  // Judges what is due against the `now` the caller passes, not against a clock of its own.
  Result<std::vector<int64_t>> ListDueAccounts(const Context& ctx, Timestamp now) const override;
  Result<PendingChange> FindMoveOfMessage(const Context& ctx, int64_t message_id) const override;
  Status UpdateDestination(const Context& ctx, int64_t id,
                           const std::string& destination_path) override;
  Status RecordFailure(const Context& ctx, int64_t id, const std::string& error,
                       Timestamp next_attempt_at) override;
  Status Delete(const Context& ctx, int64_t id) override;

 private:
  // A reference member, so the repository cannot be copy-assigned and must not outlive `db`.
  Database& db_;
  // Shared with whoever built the repository; the const pointer is never reseated after
  // construction.
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
