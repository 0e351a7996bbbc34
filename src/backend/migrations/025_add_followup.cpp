// Follow-up reminders: when to remind, and when the reminder fired.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

// Existing messages get NULL in both columns, which means no reminder. The partial indexes hold
// only rows whose column is set, so their size follows the number of reminders rather than the
// number of messages.
Status Up025(SQLite::Database& conn) {
  return ExecAll(conn,
                 {
                     "ALTER TABLE messages ADD COLUMN followup_remind_at TEXT",
                     "ALTER TABLE messages ADD COLUMN followup_triggered_at TEXT",
                     "CREATE INDEX idx_messages_followup ON messages(followup_remind_at) "
                     "WHERE followup_remind_at IS NOT NULL",
                     "CREATE INDEX idx_messages_followup_triggered ON messages(followup_triggered_at) "
                     "WHERE followup_triggered_at IS NOT NULL",
                 },
                 "migration 025");
}

// The columns stay: an older program ignores them.
Status Down025(SQLite::Database& conn) {
  // IF EXISTS lets the rollback succeed when either index is already gone. Reminder times already
  // stored stay in the columns.
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_messages_followup",
                     "DROP INDEX IF EXISTS idx_messages_followup_triggered",
                 },
                 "rollback migration 025");
}

}  // namespace

Migration Migration025() { return {"025", "add_followup", Up025, Down025}; }

}  // namespace nimbra::migrations
