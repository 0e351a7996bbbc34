/*
 * Maps rows of the folders table to Folder values and back over the shared SQLite database.
 * FolderInsert builds the column list that both Create and Upsert bind, and ReadFolder decodes
 * rows by the column positions of kSelectFolder. Most methods run one statement through
 * sql::RunStatement. Create calls db_.With directly so that a unique-key clash can be reported
 * with the folder's path. Upsert keys on account and full path and returns the row id whether it
 * inserted or updated, while single-row updates and deletes report ErrNotFound when nothing
 * changed.
 */
#include "backend/repository/sql/sql_folder_repository.h"

#include <cstdio>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/core/ascii.h"
#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/insert_columns.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// The column order here fixes the indices ReadFolder reads; change both together.
constexpr const char* kSelectFolder =
    "SELECT id, account_id, name, full_path, folder_type, parent_id, uidvalidity, uidnext, "
    "message_count, unread_count, highest_modseq, sort_order, is_visible, created_at, updated_at "
    "FROM folders";
// Folders are listed by sort_order, then by name in SQLite's default text order when sort_order is
// equal.
constexpr const char* kFolderOrder = " ORDER BY sort_order ASC, name ASC";

Folder ReadFolder(SQLite::Statement& st) {
  Folder f;
  f.id = sql::Int(st.getColumn(0));
  f.account_id = sql::Int(st.getColumn(1));
  f.name = sql::Text(st.getColumn(2));
  f.full_path = sql::Text(st.getColumn(3));
  f.folder_type = sql::Text(st.getColumn(4));
  // parent_id is nullable, so it is read as an optional id.
  f.parent_id = sql::OptInt(st.getColumn(5));
  f.uidvalidity = sql::Int(st.getColumn(6));
  f.uidnext = sql::Int(st.getColumn(7));
  // message_count, unread_count and sort_order are narrowed from 64-bit integers to int.
  f.message_count = static_cast<int>(sql::Int(st.getColumn(8)));
  f.unread_count = static_cast<int>(sql::Int(st.getColumn(9)));
  f.highest_modseq = sql::Int(st.getColumn(10));
  f.sort_order = static_cast<int>(sql::Int(st.getColumn(11)));
  f.is_visible = sql::Bool(st.getColumn(12));
  f.created_at = sql::Time(st.getColumn(13));
  f.updated_at = sql::Time(st.getColumn(14));
  return f;
}

std::vector<Folder> ReadFolders(SQLite::Statement& st) {
  std::vector<Folder> folders;
  while (st.executeStep()) folders.push_back(ReadFolder(st));
  return folders;
}

// The insert shared by Create and Upsert: empty fields take the column defaults.
sql::InsertColumns FolderInsert(const Folder& folder) {
  sql::InsertColumns cols;
  cols.Add("account_id", folder.account_id)
      .Add("name", folder.name)
      .Add("full_path", folder.full_path)
      .AddOrDefault("folder_type", folder.folder_type)
      .AddOrDefault("parent_id", folder.parent_id)
      .AddOrDefault("uidvalidity", folder.uidvalidity)
      .AddOrDefault("uidnext", folder.uidnext)
      .AddOrDefault("message_count", folder.message_count)
      .AddOrDefault("unread_count", folder.unread_count)
      .AddOrDefault("highest_modseq", folder.highest_modseq)
      .AddOrDefault("sort_order", folder.sort_order)
      .AddOrDefault("is_visible", folder.is_visible)
      .AddOrDefault("created_at", folder.created_at)
      .AddOrDefault("updated_at", folder.updated_at);
  return cols;
}

// A double-quoted text with backslash escapes, so that odd folder names stay readable in errors.
}  // namespace

SqlFolderRepository::SqlFolderRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Status SqlFolderRepository::Create(const Context& ctx, Folder& folder) {
  // Checked here because this path does not go through RunStatement.
  if (ctx.Done()) return FailWrap("insert folder", ctx.Err());
  const sql::InsertColumns cols = FolderInsert(folder);
  auto id = db_.With([&](SQLite::Database& conn) {
    SQLite::Statement insert(conn, cols.Sql("folders"));
    cols.BindTo(insert);
    insert.exec();
    return conn.getLastInsertRowid();
  });
  if (!id) {
    // A unique violation means a folder already exists at this path, so the message names the path
    // instead of the generic insert label.
    if (is(id.error(), ErrUniqueViolation)) {
      return FailWrap("folder already exists at path " + Quoted(folder.full_path), id.error());
    }
    return FailWrap("insert folder", id.error());
  }
  folder.id = *id;
  return {};
}

Result<Folder> SqlFolderRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "select folder by id",
                           [&](SQLite::Database& conn) -> Result<Folder> {
                             SQLite::Statement st(conn, fmt::format("{} WHERE id = ?", kSelectFolder));
                             sql::BindAll(st, id);
                             if (!st.executeStep()) return Fail(ErrNotFound);
                             return ReadFolder(st);
                           });
}

Result<Folder> SqlFolderRepository::GetByAccountAndPath(const Context& ctx, int64_t account_id,
                                                        const std::string& full_path) const {
  return sql::RunStatement(
      ctx, db_, "select folder by account and path",
      [&](SQLite::Database& conn) -> Result<Folder> {
        SQLite::Statement st(conn,
                             fmt::format("{} WHERE account_id = ? AND full_path = ?", kSelectFolder));
        sql::BindAll(st, account_id, full_path);
        // Because (account_id, full_path) is the upsert's conflict key, it selects at most one
        // folder; no row gives ErrNotFound.
        if (!st.executeStep()) return Fail(ErrNotFound);
        return ReadFolder(st);
      });
}

Result<std::vector<Folder>> SqlFolderRepository::ListByAccount(const Context& ctx,
                                                               int64_t account_id) const {
  return sql::RunStatement(ctx, db_, "list folders", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         fmt::format("{} WHERE account_id = ?{}", kSelectFolder, kFolderOrder));
    sql::BindAll(st, account_id);
    return ReadFolders(st);
  });
}

Result<std::vector<Folder>> SqlFolderRepository::ListVisibleByAccount(const Context& ctx,
                                                                      int64_t account_id) const {
  return sql::RunStatement(ctx, db_, "list visible folders", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, fmt::format("{} WHERE account_id = ? AND is_visible = 1{}",
                                           kSelectFolder, kFolderOrder));
    sql::BindAll(st, account_id);
    return ReadFolders(st);
  });
}

Result<std::vector<Folder>> SqlFolderRepository::ListVisibleByType(
    const Context& ctx, const std::string& folder_type) const {
  return sql::RunStatement(
      ctx, db_, "list visible folders by type " + Quoted(folder_type),
      [&](SQLite::Database& conn) {
        SQLite::Statement st(
            conn, fmt::format("{} WHERE folder_type = ? AND is_visible = 1", kSelectFolder));
        sql::BindAll(st, folder_type);
        return ReadFolders(st);
      });
}

Status SqlFolderRepository::Update(const Context& ctx, const Folder& folder) {
  return sql::RunStatement(ctx, db_, "update folder", [&](SQLite::Database& conn) -> Status {
    // Every column is overwritten from the struct, created_at and updated_at included, so pass a
    // fully loaded Folder, for example one from GetByID, to change only some fields.
    SQLite::Statement st(
        conn,
        "UPDATE folders SET account_id = ?, name = ?, full_path = ?, folder_type = ?, "
        "parent_id = ?, uidvalidity = ?, uidnext = ?, message_count = ?, unread_count = ?, "
        "highest_modseq = ?, sort_order = ?, is_visible = ?, created_at = ?, updated_at = ? "
        "WHERE id = ?");
    sql::BindAll(st, folder.account_id, folder.name, folder.full_path, folder.folder_type,
                 folder.parent_id, folder.uidvalidity, folder.uidnext, folder.message_count,
                 folder.unread_count, folder.highest_modseq, folder.sort_order, folder.is_visible,
                 folder.created_at, folder.updated_at, folder.id);
    if (st.exec() == 0) return Fail(ErrNotFound);
    return {};
  });
}

Status SqlFolderRepository::Upsert(const Context& ctx, Folder& folder) {
  const sql::InsertColumns cols = FolderInsert(folder);
  // uidvalidity, uidnext and highest_modseq stay: message sync compares them with the server's
  // to decide whether the cached messages are still valid. Visibility is the user's choice.
  auto id = sql::RunStatement(ctx, db_, "upsert folder", [&](SQLite::Database& conn) {
    // The conflict target needs a unique constraint on (account_id, full_path); account_id,
    // full_path and created_at are also absent from the SET list, so an existing row keeps them.
    SQLite::Statement upsert(
        conn, cols.Sql("folders",
                       "ON CONFLICT (account_id, full_path) DO UPDATE SET "
                       "name = excluded.name, folder_type = excluded.folder_type, "
                       "parent_id = excluded.parent_id, message_count = excluded.message_count, "
                       "unread_count = excluded.unread_count, sort_order = excluded.sort_order, "
                       "updated_at = excluded.updated_at RETURNING id"));
    cols.BindTo(upsert);
    upsert.executeStep();  // the one row of RETURNING; the change is made by this step
    // RETURNING yields the id of the inserted or of the existing row; getLastInsertRowid would not
    // name the row on the update path.
    return upsert.getColumn(0).getInt64();
  });
  if (!id) return Fail(id.error());
  folder.id = *id;
  return {};
}

Status SqlFolderRepository::UpdateVisibility(const Context& ctx, int64_t id, bool visible) {
  return sql::RunStatement(
      ctx, db_, "update folder visibility", [&](SQLite::Database& conn) -> Status {
        SQLite::Statement st(
            conn, "UPDATE folders SET is_visible = ?, updated_at = datetime('now') WHERE id = ?");
        sql::BindAll(st, visible, id);
        if (st.exec() == 0) return Fail(ErrNotFound);
        return {};
      });
}

Status SqlFolderRepository::UpdateFolderType(const Context& ctx, int64_t id,
                                             const std::string& folder_type) {
  return sql::RunStatement(
      ctx, db_, "update folder type", [&](SQLite::Database& conn) -> Status {
        SQLite::Statement st(
            conn, "UPDATE folders SET folder_type = ?, updated_at = datetime('now') WHERE id = ?");
        sql::BindAll(st, folder_type, id);
        if (st.exec() == 0) return Fail(ErrNotFound);
        return {};
      });
}

Status SqlFolderRepository::UpdateCounts(const Context& ctx, int64_t id, int message_count,
                                         int unread_count) {
  return sql::RunStatement(ctx, db_, "update folder counts", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "UPDATE folders SET message_count = ?, unread_count = ?, "
                         "updated_at = datetime('now') WHERE id = ?");
    sql::BindAll(st, message_count, unread_count, id);
    // No changed-row check: an id that matches no folder is not reported as ErrNotFound.
    st.exec();
  });
}

// Totals per folder type across all accounts, counting only visible folders of the six listed
// types; a type with no visible folder has no entry. For example, visible inbox folders with 10
// messages and 2 unread and with 5 and 1 give inbox = {15, 3}.
Result<std::map<std::string, FolderTypeCounts>> SqlFolderRepository::CountByFolderType(
    const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "count by folder type", [&](SQLite::Database& conn) {
    SQLite::Statement st(
        conn,
        "SELECT folder_type, SUM(message_count) AS msg_count, SUM(unread_count) AS unread_count "
        "FROM folders WHERE is_visible = 1 "
        "AND folder_type IN ('inbox', 'sent', 'drafts', 'trash', 'junk', 'archive') "
        "GROUP BY folder_type");
    std::map<std::string, FolderTypeCounts> counts;
    while (st.executeStep()) {
      // GROUP BY yields each folder_type once, so no assignment here overwrites an earlier total.
      counts[sql::Text(st.getColumn(0))] =
          FolderTypeCounts{.message_count = sql::Int(st.getColumn(1)),
                           .unread_count = sql::Int(st.getColumn(2))};
    }
    return counts;
  });
}

Status SqlFolderRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete folder", [&](SQLite::Database& conn) -> Status {
    SQLite::Statement st(conn, "DELETE FROM folders WHERE id = ?");
    sql::BindAll(st, id);
    if (st.exec() == 0) return Fail(ErrNotFound);
    return {};
  });
}

Status SqlFolderRepository::DeleteByAccount(const Context& ctx, int64_t account_id) {
  return sql::RunStatement(ctx, db_, "delete folders by account", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM folders WHERE account_id = ?");
    sql::BindAll(st, account_id);
    // No changed-row check, so an account without folders is not reported as missing.
    st.exec();
  });
}

}  // namespace nimbra
