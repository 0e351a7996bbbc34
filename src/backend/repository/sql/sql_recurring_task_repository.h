// RecurringTaskRepository over the shared SQLite handle.
#pragma once

#include "backend/database/database.h"
#include "backend/repository/recurring_task_repository.h"

namespace nimbra {

// Final RecurringTaskRepository over a borrowed Database. It holds no other state, so calls share
// only the handle.
class SqlRecurringTaskRepository final : public RecurringTaskRepository {
 public:
  // `db` is owned by App and outlives this.
  explicit SqlRecurringTaskRepository(Database& db) : db_(db) {}

  Status Create(const Context& ctx, RecurringTask& task) override;
  Result<RecurringTask> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<RecurringTask>> ListByBoard(const Context& ctx,
                                                 int64_t board_id) const override;
  Result<std::vector<RecurringTask>> ListActive(const Context& ctx) const override;
  Status Update(const Context& ctx, RecurringTask& task) override;
  // Overwrites the month without the "differs from the stored one" check that CreateMonthCard
  // makes.
  Status UpdateLastCreatedMonth(const Context& ctx, int64_t id, const std::string& month) override;
  // Returns false, not an error, when `month` is already stored. It returns true once the claim,
  // the card and the labels have committed together.
  Result<bool> CreateMonthCard(const Context& ctx, int64_t task_id, const std::string& month,
                               Card& card, const std::vector<int64_t>& label_ids) override;
  Status Delete(const Context& ctx, int64_t id) override;

 private:
  // A reference member, so the repository is neither copy- nor move-assignable.
  Database& db_;
};

}  // namespace nimbra
