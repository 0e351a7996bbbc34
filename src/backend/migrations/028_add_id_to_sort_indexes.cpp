// Message lists page by (date, id); with id in the sort indexes, equal dates keep a stable order
// without a temporary sort.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

// Each index keeps its name and gains a trailing id DESC. For example, two unpinned messages in
// one folder with the same date and ids 7 and 9 are read from the index as 9 then 7, which is the
// order ORDER BY date DESC, id DESC asks for.
Status Up028(SQLite::Database& conn) {
  // Every CREATE follows a DROP of the same name, since CREATE INDEX without IF NOT EXISTS fails
  // on a name already in use.
  return ExecAll(
      conn,
      {
          "DROP INDEX IF EXISTS idx_messages_folder_pinned_date",
          "CREATE INDEX idx_messages_folder_pinned_date "
          "ON messages(folder_id, is_pinned DESC, date DESC, id DESC)",
          "DROP INDEX IF EXISTS idx_messages_pinned_date",
          "CREATE INDEX idx_messages_pinned_date ON messages(is_pinned DESC, date DESC, id DESC)",
          "DROP INDEX IF EXISTS idx_messages_folder_split_pinned_date",
          "CREATE INDEX idx_messages_folder_split_pinned_date "
          "ON messages(folder_id, split_id, is_pinned DESC, date DESC, id DESC)",
      },
      "migration 028");
}

// Restores the three indexes without id, each dropped and rebuilt under its own name. Equal dates
// then again have no index order between them.
Status Down028(SQLite::Database& conn) {
  return ExecAll(
      conn,
      {
          "DROP INDEX IF EXISTS idx_messages_folder_pinned_date",
          "CREATE INDEX idx_messages_folder_pinned_date "
          "ON messages(folder_id, is_pinned DESC, date DESC)",
          "DROP INDEX IF EXISTS idx_messages_pinned_date",
          "CREATE INDEX idx_messages_pinned_date ON messages(is_pinned DESC, date DESC)",
          "DROP INDEX IF EXISTS idx_messages_folder_split_pinned_date",
          "CREATE INDEX idx_messages_folder_split_pinned_date "
          "ON messages(folder_id, split_id, is_pinned DESC, date DESC)",
      },
      "rollback migration 028");
}

}  // namespace

Migration Migration028() { return {"028", "add_id_to_sort_indexes", Up028, Down028}; }

}  // namespace nimbra::migrations
