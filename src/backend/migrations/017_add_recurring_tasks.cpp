// Cards created once a month from a template.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up017(SQLite::Database& conn) {
  // Each task targets a column on a board, and deleting either the board or the column deletes the
  // task. creation_day starts at 1, and due_day and due_month_offset at 0. last_created_month is
  // '' until written. label_ids is JSON text starting as '[]' with no foreign key, so deleting a
  // label does not touch it. The (is_active, creation_day) index finds active tasks for a given
  // day.
  return ExecAll(
      conn,
      {
          R"(CREATE TABLE recurring_tasks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  board_id INTEGER NOT NULL REFERENCES boards(id) ON DELETE CASCADE,
  column_id INTEGER NOT NULL REFERENCES board_columns(id) ON DELETE CASCADE,
  title_template TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  priority TEXT NOT NULL DEFAULT 'none' CHECK (priority IN ('none', 'low', 'medium', 'high', 'urgent')),
  creation_day INTEGER NOT NULL DEFAULT 1,
  due_day INTEGER NOT NULL DEFAULT 0,
  due_month_offset INTEGER NOT NULL DEFAULT 0,
  locale TEXT NOT NULL DEFAULT 'en',
  is_active INTEGER NOT NULL DEFAULT 1,
  label_ids TEXT NOT NULL DEFAULT '[]',
  last_created_month TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
))",
          "CREATE INDEX idx_recurring_tasks_board ON recurring_tasks(board_id)",
          "CREATE INDEX idx_recurring_tasks_active ON recurring_tasks(is_active, creation_day)",
      },
      "migration 017");
}

Status Down017(SQLite::Database& conn) {
  // The indexes are dropped first, then the table.
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_recurring_tasks_active",
                     "DROP INDEX IF EXISTS idx_recurring_tasks_board",
                     "DROP TABLE IF EXISTS recurring_tasks",
                 },
                 "rollback migration 017");
}

}  // namespace

Migration Migration017() { return {"017", "add_recurring_tasks", Up017, Down017}; }

}  // namespace nimbra::migrations
