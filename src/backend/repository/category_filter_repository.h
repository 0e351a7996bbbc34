// Filter groups that send mail to the fixed "Important" (0) or "Other" (-1) tab (table
// category_filters). They are used in id order.
// Failures read "<operation>: <cause>".
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/category_filter.h"

namespace nimbra {

class CategoryFilterRepository {
 public:
  virtual ~CategoryFilterRepository() = default;

  // Inserts and sets filter.id and created_at. "insert category filter: <cause>".
  virtual Status Create(const Context& ctx, CategoryFilter& filter) = 0;
  // No such row is no error. "delete category filter: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // The filters with this target, by id. "list category filters: <cause>".
  virtual Result<std::vector<CategoryFilter>> ListByTargetSplitID(const Context& ctx,
                                                                  int64_t target_split_id) const = 0;
  // Every filter, by id. "list category filters: <cause>".
  virtual Result<std::vector<CategoryFilter>> ListAll(const Context& ctx) const = 0;
};

}  // namespace nimbra
