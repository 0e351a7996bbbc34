/*
 * Runs the recurring-task loop. Start does one run, then sleeps kInterval between runs until its
 * context is cancelled. RunOnce turns each active task into at most one card for the current local
 * month. Start and Stop share mu_, stopped_ and cancel_: a Stop that comes first makes Start
 * return at once, and a later Stop cancels the running loop's context, which ends its sleep.
 */
#include "backend/services/recurring_task_manager.h"

#include "backend/repository/card_repository.h"
#include "backend/repository/recurring_task_repository.h"
#include "backend/services/planner_dates.h"
#include "backend/services/planner_service.h"

namespace nimbra {

RecurringTaskManager::RecurringTaskManager(RecurringTaskRepository& tasks, CardRepository& cards,
                                           std::shared_ptr<Logger> logger, TimeSource now)
    : tasks_(tasks), cards_(cards), logger_(std::move(logger)), now_(std::move(now)) {}

void RecurringTaskManager::Start(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;  // Stop came first
    cancel_ = cancel;
  }
  do {
    RunOnce(ctx);
  } while (SleepFor(ctx, kInterval));
  // Releases the derived context once the loop ends.
  cancel();
}

void RecurringTaskManager::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (cancel_) cancel_();
}

int RecurringTaskManager::RunOnce(const Context& ctx) {
  auto tasks = tasks_.ListActive(ctx);
  if (!tasks) {
    logger_->Warn("recurring-tasks: failed to list active tasks", {{"error", tasks.error()}});
    return 0;
  }
  // The date is read once, so every task in a run uses the same month.
  const CivilDate today = LocalDate(now_());
  const std::string month = MonthKey(today);
  int made = 0;
  for (const RecurringTask& task : *tasks) {
    if (ctx.Done()) break;
    if (task.last_created_month == month) continue;
    // The creation day is clamped to the current month, so a day of 31 in a 30-day month fires on
    // the 30th or later.
    if (today.day < ClampDay(static_cast<int>(task.creation_day), today.year, today.month)) {
      continue;
    }
    Card card{.column_id = task.column_id,
              .card_type = "task",
              .title = ResolveMonthVar(task.title_template, task.locale, today.month),
              .description = task.description,
              .color = task.color,
              .priority = task.priority.empty() ? "none" : task.priority};
    if (task.due_day > 0) {
      card.due_date = ComputeDueDate(static_cast<int>(task.due_day),
                                     static_cast<int>(task.due_month_offset), today);
    }
    // The new card goes after the last card in its column, or at kStep when the column is empty or
    // its listing fails.
    card.position = CardRepository::kStep;
    if (auto existing = cards_.ListByColumn(ctx, task.column_id); existing && !existing->empty()) {
      card.position = existing->back().position + CardRepository::kStep;
    }
    auto created = tasks_.CreateMonthCard(ctx, task.id, month, card, ParseLabelIds(task.label_ids));
    if (!created) {
      // The month stays unrecorded, so the next run tries again.
      logger_->Warn("recurring-tasks: failed to create card",
                    {{"error", created.error()}, {"recurringTaskId", task.id}});
      continue;
    }
    if (!*created) continue;  // another run made this month's card meanwhile
    ++made;
    logger_->Info("recurring-tasks: created card",
                  {{"recurringTaskId", task.id}, {"title", card.title}, {"cardId", card.id}});
  }
  return made;
}

}  // namespace nimbra
