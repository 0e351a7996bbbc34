/*
 * Stores recurring card templates in the recurring_tasks table, each method running one statement
 * through sql::RunStatement on the shared Database. The exception is CreateMonthCard, which uses
 * db_.Transaction so that claiming a month and inserting the card with its labels commit together
 * or not at all. Every read shares the kSelectTask column list and ReadTask, which maps columns by
 * position. ExecOne turns a write that touched no row into ErrNotFound. Create and Update store an
 * empty label list as "[]" and stamp both the row and the in-memory task with a single Now()
 * value.
 */
#include "backend/repository/sql/sql_recurring_task_repository.h"

#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"
#include "backend/repository/sql/sql_card_rows.h"

namespace nimbra {
namespace {

// The column order is the contract for ReadTask's indexes 0 to 15, so adding or moving a column
// means changing both. The alias t lets callers append joins and WHERE clauses.
constexpr const char* kSelectTask =
    "SELECT t.id, t.board_id, t.column_id, t.title_template, t.description, t.color, t.priority, "
    "t.creation_day, t.due_day, t.due_month_offset, t.locale, t.is_active, t.label_ids, "
    "t.last_created_month, t.created_at, t.updated_at FROM recurring_tasks t";

// Reads the current row by position, so it is valid only after executeStep has returned true.
RecurringTask ReadTask(SQLite::Statement& st) {
  return RecurringTask{.id = sql::Int(st.getColumn(0)),
                       .board_id = sql::Int(st.getColumn(1)),
                       .column_id = sql::Int(st.getColumn(2)),
                       .title_template = sql::Text(st.getColumn(3)),
                       .description = sql::Text(st.getColumn(4)),
                       .color = sql::Text(st.getColumn(5)),
                       .priority = sql::Text(st.getColumn(6)),
                       .creation_day = sql::Int(st.getColumn(7)),
                       .due_day = sql::Int(st.getColumn(8)),
                       .due_month_offset = sql::Int(st.getColumn(9)),
                       .locale = sql::Text(st.getColumn(10)),
                       .is_active = sql::Bool(st.getColumn(11)),
                       .label_ids = sql::Text(st.getColumn(12)),
                       .last_created_month = sql::Text(st.getColumn(13)),
                       .created_at = sql::Time(st.getColumn(14)),
                       .updated_at = sql::Time(st.getColumn(15))};
}

// Steps to the end. No rows gives an empty vector, not an error.
std::vector<RecurringTask> ReadTasks(SQLite::Statement& st) {
  std::vector<RecurringTask> tasks;
  while (st.executeStep()) tasks.push_back(ReadTask(st));
  return tasks;
}

// A write that matched no row fails. For example, Update or Delete with an id that is already gone
// changes 0 rows and returns ErrNotFound.
Status ExecOne(SQLite::Statement& st) {
  if (st.exec() == 0) return Fail(ErrNotFound);
  return {};
}

}  // namespace

Status SqlRecurringTaskRepository::Create(const Context& ctx, RecurringTask& task) {
  const Timestamp now = Now();
  // An empty list is stored as "[]" rather than as an empty string, and the caller's task is
  // changed to match even if the insert then fails.
  if (task.label_ids.empty()) task.label_ids = "[]";
  auto id = sql::RunStatement(ctx, db_, "create recurring task", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO recurring_tasks (board_id, column_id, title_template, "
                         "description, color, priority, creation_day, due_day, due_month_offset, "
                         "locale, is_active, label_ids, last_created_month, created_at, "
                         "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Fifteen binds in column order. `now` is bound twice, so created_at and updated_at start out
    // equal.
    sql::BindAll(st, task.board_id, task.column_id, task.title_template, task.description,
                 task.color, task.priority, task.creation_day, task.due_day, task.due_month_offset,
                 task.locale, task.is_active, task.label_ids, task.last_created_month, now, now);
    st.exec();
    // The rowid is read on the same connection right after the insert and becomes `id`.
    return conn.getLastInsertRowid();
  });
  if (!id) return Fail(id.error());
  // Written back only on success, so a failed insert leaves the caller's id and timestamps
  // untouched.
  task.id = *id;
  task.created_at = task.updated_at = now;
  return {};
}

Result<RecurringTask> SqlRecurringTaskRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(
      ctx, db_, "get recurring task", [&](SQLite::Database& conn) -> Result<RecurringTask> {
        SQLite::Statement st(conn, std::string(kSelectTask) + " WHERE t.id = ?");
        sql::BindAll(st, id);
        // An unknown id gives ErrNotFound rather than a default task.
        if (!st.executeStep()) return Fail(ErrNotFound);
        return ReadTask(st);
      });
}

Result<std::vector<RecurringTask>> SqlRecurringTaskRepository::ListByBoard(const Context& ctx,
                                                                           int64_t board_id) const {
  return sql::RunStatement(ctx, db_, "list recurring tasks by board", [&](SQLite::Database& conn) {
    SQLite::Statement st(
        conn, std::string(kSelectTask) + " WHERE t.board_id = ? ORDER BY t.creation_day, t.id");
    sql::BindAll(st, board_id);
    return ReadTasks(st);
  });
}

Result<std::vector<RecurringTask>> SqlRecurringTaskRepository::ListActive(
    const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "list active recurring tasks", [&](SQLite::Database& conn) {
    // Only active tasks on boards that are not archived. The inner join also drops a task whose
    // board row is missing.
    SQLite::Statement st(conn,
                         std::string(kSelectTask) +
                             " JOIN boards b ON b.id = t.board_id WHERE t.is_active = 1 "
                             "AND b.is_archived = 0 ORDER BY t.board_id, t.creation_day, t.id");
    return ReadTasks(st);
  });
}

Status SqlRecurringTaskRepository::Update(const Context& ctx, RecurringTask& task) {
  const Timestamp now = Now();
  if (task.label_ids.empty()) task.label_ids = "[]";
  Status done = sql::RunStatement(ctx, db_, "update recurring task", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "UPDATE recurring_tasks SET column_id = ?, title_template = ?, "
                         "description = ?, color = ?, priority = ?, creation_day = ?, "
                         "due_day = ?, due_month_offset = ?, locale = ?, is_active = ?, "
                         "label_ids = ?, updated_at = ? WHERE id = ?");
    sql::BindAll(st, task.column_id, task.title_template, task.description, task.color,
                 task.priority, task.creation_day, task.due_day, task.due_month_offset, task.locale,
                 task.is_active, task.label_ids, now, task.id);
    return ExecOne(st);
  });
  // updated_at is changed in memory only when the row was actually written.
  if (done) task.updated_at = now;
  return done;
}

Status SqlRecurringTaskRepository::UpdateLastCreatedMonth(const Context& ctx, int64_t id,
                                                          const std::string& month) {
  return sql::RunStatement(ctx, db_, "update last_created_month", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "UPDATE recurring_tasks SET last_created_month = ?, updated_at = ? "
                         "WHERE id = ?");
    // Sets the month unconditionally, unlike the claim in CreateMonthCard, and gives ErrNotFound
    // for an unknown id.
    sql::BindAll(st, month, Now(), id);
    return ExecOne(st);
  });
}

Result<bool> SqlRecurringTaskRepository::CreateMonthCard(const Context& ctx, int64_t task_id,
                                                         const std::string& month, Card& card,
                                                         const std::vector<int64_t>& label_ids) {
  // The transaction below does not go through RunStatement, so a cancelled context is checked here
  // before any write.
  if (ctx.Done()) return FailWrap("create recurring card", ctx.Err());
  // Claiming the month and making the card commit together: a second run, or a crash between
  // the two, can neither double the card nor lose the month.
  auto made = db_.Transaction([&](SQLite::Database& conn) -> Result<bool> {
    const Timestamp now = Now();
    SQLite::Statement claim(conn,
                            "UPDATE recurring_tasks SET last_created_month = ?, updated_at = ? "
                            "WHERE id = ? AND last_created_month <> ?");
    sql::BindAll(claim, month, now, task_id, month);
    // The claim matches only a month that differs from the stored one. With month M already
    // stored, 0 rows change and the method returns false without making a card. An unknown task_id
    // also returns false rather than ErrNotFound.
    if (claim.exec() == 0) return false;
    // Gets the same `now` as the claim. card.id is read after this call for the label rows.
    sql::InsertCard(conn, card, now);
    // A label deleted since the task was saved is passed over.
    SQLite::Statement assign(conn,
                             "INSERT OR IGNORE INTO card_label_assignments (card_id, label_id) "
                             "SELECT ?, id FROM card_labels WHERE id = ?");
    // One prepared statement is reused, reset before each bind. INSERT OR IGNORE skips pairs that
    // are already assigned, such as a label listed twice.
    for (int64_t label : label_ids) {
      assign.reset();
      sql::BindAll(assign, card.id, label);
      assign.exec();
    }
    return true;
  });
  // A failure anywhere in the transaction, including a failing statement, is wrapped with the same
  // prefix.
  if (!made) return FailWrap("create recurring card", made.error());
  // false here means the month had already been claimed; it is not an error.
  return *made;
}

Status SqlRecurringTaskRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete recurring task", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM recurring_tasks WHERE id = ?");
    sql::BindAll(st, id);
    // An id with no row gives ErrNotFound.
    return ExecOne(st);
  });
}

}  // namespace nimbra
