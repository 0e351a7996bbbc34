// PlannerService: the monthly recurring tasks.
#include <nlohmann/json.hpp>

#include "backend/repository/board_repository.h"
#include "backend/repository/recurring_task_repository.h"
#include "backend/services/planner_dates.h"
#include "backend/services/planner_service.h"

namespace nimbra {
namespace {

// The upper bound is 31 for every month; shorter months are handled later by ClampDay.
Status CheckCreationDay(int64_t day) {
  if (day < 1 || day > 31) return Fail(Error("creation_day must be between 1 and 31"));
  return {};
}
// Unlike the creation day, 0 is allowed here. ComputeDueDate turns a due day of 0 into an empty
// date (no due date).
Status CheckDueDay(int64_t day) {
  if (day < 0 || day > 31) return Fail(Error("due_day must be between 0 and 31"));
  return {};
}
// 0 keeps the due date in the creation month; 1 moves it to the following month.
Status CheckOffset(int64_t offset) {
  if (offset != 0 && offset != 1) return Fail(Error("due_month_offset must be 0 or 1"));
  return {};
}

// The ids are stored as JSON array text, so {3, 7} becomes "[3,7]". ParseLabelIds reads this back.
std::string LabelList(const std::vector<int64_t>& ids) { return nlohmann::json(ids).dump(); }

}  // namespace

// Parsing runs with exceptions off, so malformed text becomes a discarded value that is not an
// array, giving an empty list. Elements that are not integers are skipped: "[1,\"x\",2.5,4]" gives
// {1, 4}.
std::vector<int64_t> ParseLabelIds(const std::string& text) {
  std::vector<int64_t> ids;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return ids;
  for (const auto& item : parsed) {
    if (item.is_number_integer()) ids.push_back(item.get<int64_t>());
  }
  return ids;
}

// The next title and next creation date are derived from the current local date each time a DTO is
// built; they are not stored on the task.
RecurringTaskDTO PlannerService::ToTaskDTO(const Context& ctx, const RecurringTask& task) {
  const CivilDate today = LocalDate(now_());
  RecurringTaskDTO dto{.id = task.id,
                       .board_id = task.board_id,
                       .column_id = task.column_id,
                       .title_template = task.title_template,
                       .description = task.description,
                       .color = task.color,
                       .priority = task.priority,
                       .creation_day = task.creation_day,
                       .due_day = task.due_day,
                       .due_month_offset = task.due_month_offset,
                       .locale = task.locale,
                       .is_active = task.is_active,
                       .label_ids = ParseLabelIds(task.label_ids),
                       .last_created_month = task.last_created_month,
                       .next_title = ResolveNextTitle(task.title_template, task.locale, today),
                       .next_creation_date = ComputeNextCreationDate(
                           static_cast<int>(task.creation_day), task.last_created_month, today),
                       .created_at = task.created_at,
                       .updated_at = task.updated_at};
  // A failed column lookup only leaves column_name unset; the DTO is still returned.
  if (auto column = repos_.columns.GetByID(ctx, task.column_id)) dto.column_name = column->name;
  return dto;
}

Result<RecurringTaskDTO> PlannerService::CreateRecurringTask(
    const Context& ctx, const CreateRecurringTaskRequest& request) {
  // Every request field is checked before any repository read, so a bad request costs no database
  // work.
  if (request.title_template.empty()) return Fail(Error("title template is required"));
  if (auto ok = CheckCreationDay(request.creation_day); !ok) return Fail(ok.error());
  if (auto ok = CheckDueDay(request.due_day); !ok) return Fail(ok.error());
  if (auto ok = CheckOffset(request.due_month_offset); !ok) return Fail(ok.error());
  auto column = repos_.columns.GetByID(ctx, request.column_id);
  if (!column) return FailWrap("get column", column.error());
  // The column must belong to the requested board, so a task cannot point at another board's
  // column.
  if (column->board_id != request.board_id) {
    return Fail(Error("column does not belong to board"));
  }
  // New tasks always start active with locale "en", and an empty priority is stored as "none". The
  // label list is kept as JSON text.
  RecurringTask task{.board_id = request.board_id,
                     .column_id = request.column_id,
                     .title_template = request.title_template,
                     .description = request.description,
                     .color = request.color,
                     .priority = request.priority.empty() ? "none" : request.priority,
                     .creation_day = request.creation_day,
                     .due_day = request.due_day,
                     .due_month_offset = request.due_month_offset,
                     .locale = "en",
                     .is_active = true,
                     .label_ids = LabelList(request.label_ids)};
  // The repository's create error is returned without extra context.
  if (auto made = repos_.recurring.Create(ctx, task); !made) return Fail(made.error());
  return ToTaskDTO(ctx, task);
}

Result<std::vector<RecurringTaskDTO>> PlannerService::ListRecurringTasks(const Context& ctx,
                                                                         int64_t board_id) {
  auto tasks = repos_.recurring.ListByBoard(ctx, board_id);
  if (!tasks) return FailWrap("list recurring tasks", tasks.error());
  std::vector<RecurringTaskDTO> out;
  for (const RecurringTask& task : *tasks) out.push_back(ToTaskDTO(ctx, task));
  return out;
}

// Only the fields present in the request change. A failed check returns before Update, so earlier
// assignments stay on the local copy and nothing is stored.
Result<RecurringTaskDTO> PlannerService::UpdateRecurringTask(
    const Context& ctx, int64_t id, const UpdateRecurringTaskRequest& request) {
  auto task = repos_.recurring.GetByID(ctx, id);
  if (!task) return FailWrap("get recurring task", task.error());
  if (request.column_id) task->column_id = *request.column_id;
  if (request.title_template) task->title_template = *request.title_template;
  if (request.description) task->description = *request.description;
  if (request.color) task->color = *request.color;
  // An empty priority is normalized to "none", the same as on create.
  if (request.priority) task->priority = request.priority->empty() ? "none" : *request.priority;
  if (request.creation_day) {
    if (auto ok = CheckCreationDay(*request.creation_day); !ok) return Fail(ok.error());
    task->creation_day = *request.creation_day;
  }
  if (request.due_day) {
    if (auto ok = CheckDueDay(*request.due_day); !ok) return Fail(ok.error());
    task->due_day = *request.due_day;
  }
  if (request.due_month_offset) {
    if (auto ok = CheckOffset(*request.due_month_offset); !ok) return Fail(ok.error());
    task->due_month_offset = *request.due_month_offset;
  }
  if (request.is_active) task->is_active = *request.is_active;
  if (request.label_ids) task->label_ids = LabelList(*request.label_ids);
  if (auto stored = repos_.recurring.Update(ctx, *task); !stored) {
    return FailWrap("update recurring task", stored.error());
  }
  return ToTaskDTO(ctx, *task);
}

Status PlannerService::DeleteRecurringTask(const Context& ctx, int64_t id) {
  return repos_.recurring.Delete(ctx, id);
}

// The whole task is read and written back with only is_active changed, so a missing id fails at
// the read.
Status PlannerService::ToggleRecurringTask(const Context& ctx, int64_t id, bool active) {
  auto task = repos_.recurring.GetByID(ctx, id);
  if (!task) return FailWrap("get recurring task", task.error());
  task->is_active = active;
  return repos_.recurring.Update(ctx, *task);
}

}  // namespace nimbra
