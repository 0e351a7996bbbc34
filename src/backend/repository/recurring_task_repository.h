// The planner's monthly recurring tasks (table recurring_tasks).
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped, also from an update or
// delete by id that touches no row.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/planner.h"

namespace nimbra {

class RecurringTaskRepository {
 public:
  virtual ~RecurringTaskRepository() = default;
  // "create recurring task: <cause>".
  virtual Status Create(const Context& ctx, RecurringTask& task) = 0;
  // "get recurring task: <cause>".
  virtual Result<RecurringTask> GetByID(const Context& ctx, int64_t id) const = 0;
  // By creation_day, then id. "list recurring tasks by board: <cause>".
  virtual Result<std::vector<RecurringTask>> ListByBoard(const Context& ctx,
                                                         int64_t board_id) const = 0;
  // Active tasks of boards that are not archived, by board id, then creation_day.
  // "list active recurring tasks: <cause>".
  virtual Result<std::vector<RecurringTask>> ListActive(const Context& ctx) const = 0;
  // "update recurring task: <cause>".
  virtual Status Update(const Context& ctx, RecurringTask& task) = 0;
  // "update last_created_month: <cause>".
  virtual Status UpdateLastCreatedMonth(const Context& ctx, int64_t id,
                                        const std::string& month) = 0;
  // In one transaction: records `month` as the task's last month unless it is already, creates
  // the card and assigns those of `label_ids` that exist. Returns false, creating nothing, when
  // the month was recorded already (another run made its card). "create recurring card: <cause>".
  virtual Result<bool> CreateMonthCard(const Context& ctx, int64_t task_id,
                                       const std::string& month, Card& card,
                                       const std::vector<int64_t>& label_ids) = 0;
  // "delete recurring task: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
};

}  // namespace nimbra
