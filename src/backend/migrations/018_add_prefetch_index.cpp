// The body prefetcher looks for the newest messages without content; last viewing time feeds it.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up018(SQLite::Database& conn) {
  // Within a folder, the index keeps messages with content_fetched 0 together, newest first.
  // Existing rows read last_viewed_at as NULL. The indexes use IF NOT EXISTS, but the ALTER cannot
  // be repeated, so a rerun fails there.
  return ExecAll(conn,
                 {
                     "CREATE INDEX IF NOT EXISTS idx_messages_prefetch "
                     "ON messages(folder_id, content_fetched, date DESC)",
                     "ALTER TABLE messages ADD COLUMN last_viewed_at TEXT",
                     "CREATE INDEX IF NOT EXISTS idx_messages_last_viewed ON messages(last_viewed_at)",
                 },
                 "migration 018");
}

Status Down018(SQLite::Database& conn) {
  // last_viewed_at stays; only the two indexes are dropped.
  return ExecAll(conn,
                 {
                     "DROP INDEX IF EXISTS idx_messages_prefetch",
                     "DROP INDEX IF EXISTS idx_messages_last_viewed",
                 },
                 "rollback migration 018");
}

}  // namespace

Migration Migration018() { return {"018", "add_prefetch_index", Up018, Down018}; }

}  // namespace nimbra::migrations
