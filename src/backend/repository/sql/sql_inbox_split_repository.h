// InboxSplitRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/inbox_split_repository.h"

namespace nimbra {

// SQLite-backed InboxSplitRepository; Create and Update take the split by non-const reference
// because they write the stored id, filters and timestamps back into it.
class SqlInboxSplitRepository final : public InboxSplitRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlInboxSplitRepository(Database& db, std::shared_ptr<Logger> logger);

  Status Create(const Context& ctx, InboxSplit& split) override;
  Result<InboxSplit> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<InboxSplit>> ListAll(const Context& ctx) const override;
  Status Update(const Context& ctx, InboxSplit& split) override;
  Status Delete(const Context& ctx, int64_t id) override;
  // ids lists splits in their new order; index i becomes position i, all in one transaction.
  Status Reorder(const Context& ctx, const std::vector<int64_t>& ids) override;

 private:
  Database& db_;
  // Shared ownership; const stops the pointer from being reseated.
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
