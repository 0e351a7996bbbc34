// CategoryFilterRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/category_filter_repository.h"

namespace nimbra {

// Category filter storage over a Database shared by reference. It keeps no cache, so every call
// goes to the database.
class SqlCategoryFilterRepository final : public CategoryFilterRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlCategoryFilterRepository(Database& db, std::shared_ptr<Logger> logger);

  Status Create(const Context& ctx, CategoryFilter& filter) override;
  Status Delete(const Context& ctx, int64_t id) override;
  Result<std::vector<CategoryFilter>> ListByTargetSplitID(const Context& ctx,
                                                          int64_t target_split_id) const override;
  Result<std::vector<CategoryFilter>> ListAll(const Context& ctx) const override;

 private:
  // Held by reference, so the repository cannot be assigned, and the Database must outlive it.
  Database& db_;
  // Shared ownership, so the logger lives as long as any holder.
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
