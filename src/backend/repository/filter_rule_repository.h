// The user's filter rules, per account.
// Run order everywhere: sort_order ascending, then id ascending.
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/filter_rule.h"

namespace nimbra {

class FilterRuleRepository {
 public:
  virtual ~FilterRuleRepository() = default;

  // Inserts the rule and sets rule.id. Empty fields whose column has a default get it (an
  // is_enabled of false stores an enabled rule). REQUIRES: the account exists.
  virtual Status Create(const Context& ctx, FilterRule& rule) = 0;
  // ErrNotFound when there is no such rule.
  virtual Result<FilterRule> GetByID(const Context& ctx, int64_t id) const = 0;
  // Every rule of the account, in run order.
  virtual Result<std::vector<FilterRule>> ListByAccount(const Context& ctx,
                                                        int64_t account_id) const = 0;
  // The account's enabled rules, in run order.
  virtual Result<std::vector<FilterRule>> ListEnabledByAccount(const Context& ctx,
                                                               int64_t account_id) const = 0;
  // Writes name, is_enabled, sort_order, stop_processing, match_mode, the three JSON columns
  // and apply_to, and stamps updated_at; ErrNotFound when there is no such rule.
  virtual Status Update(const Context& ctx, const FilterRule& rule) = 0;
  // Gives the rule at index i the sort_order i, all in one transaction: the first failure
  // undoes every change ("update sort order for rule %d: %w"). Ids without a row are skipped.
  virtual Status UpdateSortOrders(const Context& ctx, const std::vector<int64_t>& rule_ids) = 0;
  // ErrNotFound when there was no such rule.
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  virtual Status DeleteByAccount(const Context& ctx, int64_t account_id) = 0;
  // match_count + 1; last_matched_at and updated_at = now; ErrNotFound when there is no such
  // rule.
  virtual Status IncrementMatchCount(const Context& ctx, int64_t id) = 0;
};

}  // namespace nimbra
