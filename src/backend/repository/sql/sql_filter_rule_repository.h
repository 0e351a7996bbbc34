// FilterRuleRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/filter_rule_repository.h"

namespace nimbra {

// SQLite-backed FilterRuleRepository; every method reports failure through Status or Result, with
// ErrNotFound when an id matches no row.
class SqlFilterRuleRepository final : public FilterRuleRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlFilterRuleRepository(Database& db, std::shared_ptr<Logger> logger);

  Status Create(const Context& ctx, FilterRule& rule) override;
  Result<FilterRule> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<FilterRule>> ListByAccount(const Context& ctx,
                                                int64_t account_id) const override;
  Result<std::vector<FilterRule>> ListEnabledByAccount(const Context& ctx,
                                                       int64_t account_id) const override;
  Status Update(const Context& ctx, const FilterRule& rule) override;
  // rule_ids lists rules in their new order; each rule's index in the vector is stored as its
  // sort_order, all inside one db_ transaction.
  Status UpdateSortOrders(const Context& ctx, const std::vector<int64_t>& rule_ids) override;
  Status Delete(const Context& ctx, int64_t id) override;
  Status DeleteByAccount(const Context& ctx, int64_t account_id) override;
  Status IncrementMatchCount(const Context& ctx, int64_t id) override;

 private:
  Database& db_;
  // Shared with other owners; const keeps the pointer from being reseated after construction.
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
