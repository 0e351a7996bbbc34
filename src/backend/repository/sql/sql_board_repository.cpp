/*
 * Persists boards and their ordered columns. Single-row statements run inside sql::RunStatement,
 * and ExecById turns an UPDATE or DELETE that matched nothing into ErrNotFound. Create and Update
 * stamp one Now() into the row and copy it back into the caller's struct only on success.
 * Reordering goes through RenumberPositions, shared by both repositories, which rewrites position
 * for a list of ids in one transaction. Its errors name the failing stage instead of an operation.
 */
#include "backend/repository/sql/sql_board_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

using sql::ExecById;

// Column order must match the indexes ReadBoard reads.
constexpr const char* kSelectBoard =
    "SELECT id, name, description, icon, color, position, is_archived, archived_at, template_id, "
    "created_at, updated_at FROM boards";

// archived_at is the only nullable field read. template_id is read as required text.
Board ReadBoard(SQLite::Statement& st) {
  return Board{.id = sql::Int(st.getColumn(0)),
               .name = sql::Text(st.getColumn(1)),
               .description = sql::Text(st.getColumn(2)),
               .icon = sql::Text(st.getColumn(3)),
               .color = sql::Text(st.getColumn(4)),
               .position = sql::Int(st.getColumn(5)),
               .is_archived = sql::Bool(st.getColumn(6)),
               .archived_at = sql::OptTime(st.getColumn(7)),
               .template_id = sql::Text(st.getColumn(8)),
               .created_at = sql::Time(st.getColumn(9)),
               .updated_at = sql::Time(st.getColumn(10))};
}

// Column order must match the indexes ReadColumn reads.
constexpr const char* kSelectColumn =
    "SELECT id, board_id, name, color, position, wip_limit, on_enter_action, auto_archive_days, "
    "created_at, updated_at FROM board_columns";

BoardColumn ReadColumn(SQLite::Statement& st) {
  return BoardColumn{.id = sql::Int(st.getColumn(0)),
                     .board_id = sql::Int(st.getColumn(1)),
                     .name = sql::Text(st.getColumn(2)),
                     .color = sql::Text(st.getColumn(3)),
                     .position = sql::Int(st.getColumn(4)),
                     .wip_limit = sql::Int(st.getColumn(5)),
                     .on_enter_action = sql::Text(st.getColumn(6)),
                     .auto_archive_days = sql::Int(st.getColumn(7)),
                     .created_at = sql::Time(st.getColumn(8)),
                     .updated_at = sql::Time(st.getColumn(9))};
}

// A delete or update by id that hit nothing reports the row as missing.
}  // namespace

// Sets each row's position to its index in ids, all inside one transaction, so a failure leaves
// the old order intact. For example, ids {7, 3, 9} give id 7 position 0, id 3 position 1 and id 9
// position 2. An id with no row is skipped silently, because the changed-row count is ignored. An
// empty ids still opens and commits an empty transaction.
Status RenumberPositions(const Context& ctx, Database& db, const char* table, const char* what,
                         const std::vector<int64_t>& ids) {
  // This does not go through RunStatement, so a cancelled ctx is reported under the "begin tx"
  // stage.
  if (ctx.Done()) return FailWrap("begin tx", ctx.Err());
  // begun and updated_all record how far the lambda got, and current holds the id being written.
  // After a failure they pick the message: "begin tx", "update position for board 3" or "commit
  // tx".
  bool begun = false;
  bool updated_all = false;
  int64_t current = 0;
  // One timestamp for every row, so all reordered rows share the same updated_at.
  const Timestamp now = Now();
  Status done = db.Transaction([&](SQLite::Database& conn) {
    begun = true;
    SQLite::Statement st(
        conn, fmt::format("UPDATE {} SET position = ?, updated_at = ? WHERE id = ?", table));
    for (size_t i = 0; i < ids.size(); ++i) {
      current = ids[i];
      // reset lets the one prepared statement be rebound and run again on each pass.
      st.reset();
      sql::BindAll(st, static_cast<int64_t>(i), now, ids[i]);
      st.exec();
    }
    updated_all = true;
  });
  // The failure happened before the lambda ran, so it is attributed to opening the transaction.
  if (done) return {};
  if (!begun) return FailWrap("begin tx", done.error());
  // The lambda threw part way through the loop. current names the row that failed.
  if (!updated_all) {
    return FailWrap(fmt::format("update position for {} {}", what, current), done.error());
  }
  // Every row was written, so the failure came from the commit.
  return FailWrap("commit tx", done.error());
}

Status SqlBoardRepository::Create(const Context& ctx, Board& board) {
  const Timestamp now = Now();
  auto id = sql::RunStatement(ctx, db_, "create board", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO boards (name, description, icon, color, position, "
                         "is_archived, archived_at, template_id, created_at, updated_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The caller's position is stored as given. created_at and updated_at both take the same now.
    sql::BindAll(st, board.name, board.description, board.icon, board.color, board.position,
                 board.is_archived, board.archived_at, board.template_id, now, now);
    st.exec();
    return conn.getLastInsertRowid();
  });
  if (!id) return Fail(id.error());
  board.id = *id;
  // The timestamps are copied back only after the insert succeeded.
  board.created_at = board.updated_at = now;
  return {};
}

Result<Board> SqlBoardRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "get board", [&](SQLite::Database& conn) -> Result<Board> {
    SQLite::Statement st(conn, std::string(kSelectBoard) + " WHERE id = ?");
    sql::BindAll(st, id);
    // ErrNotFound is returned unprefixed by RunStatement.
    if (!st.executeStep()) return Fail(ErrNotFound);
    return ReadBoard(st);
  });
}

Result<std::vector<Board>> SqlBoardRepository::List(const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "list boards", [&](SQLite::Database& conn) {
    // id breaks ties between boards with equal position.
    SQLite::Statement st(conn, std::string(kSelectBoard) + " ORDER BY position ASC, id ASC");
    std::vector<Board> boards;
    while (st.executeStep()) boards.push_back(ReadBoard(st));
    return boards;
  });
}

Status SqlBoardRepository::Update(const Context& ctx, Board& board) {
  const Timestamp now = Now();
  Status done = sql::RunStatement(ctx, db_, "update board", [&](SQLite::Database& conn) {
    // template_id and created_at are not in the SET list, so they keep the values from Create.
    SQLite::Statement st(conn,
                         "UPDATE boards SET name = ?, description = ?, icon = ?, color = ?, "
                         "position = ?, is_archived = ?, archived_at = ?, updated_at = ? "
                         "WHERE id = ?");
    sql::BindAll(st, board.name, board.description, board.icon, board.color, board.position,
                 board.is_archived, board.archived_at, now, board.id);
    return ExecById(st);
  });
  // updated_at changes in memory only when the row was actually updated. ErrNotFound leaves it as
  // it was.
  if (done) board.updated_at = now;
  return done;
}

Status SqlBoardRepository::UpdatePositions(const Context& ctx, const std::vector<int64_t>& ids) {
  return RenumberPositions(ctx, db_, "boards", "board", ids);
}

Status SqlBoardRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete board", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM boards WHERE id = ?");
    sql::BindAll(st, id);
    return ExecById(st);
  });
}

Result<int64_t> SqlBoardRepository::DeleteArchivedBefore(const Context& ctx, Timestamp cutoff) {
  return sql::RunStatement(ctx, db_, "delete archived boards before", [&](SQLite::Database& conn) {
    // The comparison is strict, so a board archived exactly at cutoff survives. A row with
    // is_archived set but archived_at NULL is never removed. Returns the number of rows deleted.
    SQLite::Statement st(conn,
                         "DELETE FROM boards WHERE is_archived = 1 AND archived_at IS NOT NULL "
                         "AND archived_at < ?");
    sql::BindAll(st, cutoff);
    return static_cast<int64_t>(st.exec());
  });
}

Status SqlBoardColumnRepository::Create(const Context& ctx, BoardColumn& column) {
  const Timestamp now = Now();
  // An empty action is stored as "{}". This default is written into the caller's column even if
  // the insert then fails.
  if (column.on_enter_action.empty()) column.on_enter_action = "{}";
  auto id = sql::RunStatement(ctx, db_, "create board column", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO board_columns (board_id, name, color, position, wip_limit, "
                         "on_enter_action, auto_archive_days, created_at, updated_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // position is taken as given, with no check against sibling columns.
    sql::BindAll(st, column.board_id, column.name, column.color, column.position, column.wip_limit,
                 column.on_enter_action, column.auto_archive_days, now, now);
    st.exec();
    return conn.getLastInsertRowid();
  });
  if (!id) return Fail(id.error());
  column.id = *id;
  column.created_at = column.updated_at = now;
  return {};
}

Result<BoardColumn> SqlBoardColumnRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(
      ctx, db_, "get board column", [&](SQLite::Database& conn) -> Result<BoardColumn> {
        SQLite::Statement st(conn, std::string(kSelectColumn) + " WHERE id = ?");
        sql::BindAll(st, id);
        if (!st.executeStep()) return Fail(ErrNotFound);
        return ReadColumn(st);
      });
}

Result<std::vector<BoardColumn>> SqlBoardColumnRepository::ListByBoard(const Context& ctx,
                                                                       int64_t board_id) const {
  return sql::RunStatement(ctx, db_, "list board columns", [&](SQLite::Database& conn) {
    SQLite::Statement st(
        conn, std::string(kSelectColumn) + " WHERE board_id = ? ORDER BY position ASC, id ASC");
    sql::BindAll(st, board_id);
    std::vector<BoardColumn> columns;
    while (st.executeStep()) columns.push_back(ReadColumn(st));
    return columns;
  });
}

Status SqlBoardColumnRepository::Update(const Context& ctx, BoardColumn& column) {
  const Timestamp now = Now();
  Status done = sql::RunStatement(ctx, db_, "update board column", [&](SQLite::Database& conn) {
    // board_id is not in the SET list, so an update cannot move a column to another board.
    SQLite::Statement st(conn,
                         "UPDATE board_columns SET name = ?, color = ?, position = ?, "
                         "wip_limit = ?, on_enter_action = ?, auto_archive_days = ?, "
                         "updated_at = ? WHERE id = ?");
    sql::BindAll(st, column.name, column.color, column.position, column.wip_limit,
                 column.on_enter_action, column.auto_archive_days, now, column.id);
    return ExecById(st);
  });
  // updated_at is copied back only on success.
  if (done) column.updated_at = now;
  return done;
}

Status SqlBoardColumnRepository::UpdatePositions(const Context& ctx,
                                                 const std::vector<int64_t>& ids) {
  return RenumberPositions(ctx, db_, "board_columns", "column", ids);
}

Status SqlBoardColumnRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete board column", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM board_columns WHERE id = ?");
    sql::BindAll(st, id);
    return ExecById(st);
  });
}

Status SqlBoardColumnRepository::DeleteByBoard(const Context& ctx, int64_t board_id) {
  return sql::RunStatement(ctx, db_, "delete board columns", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM board_columns WHERE board_id = ?");
    sql::BindAll(st, board_id);
    // Removing zero columns is not an error.
    st.exec();
  });
}

Result<int64_t> SqlBoardColumnRepository::CountCards(const Context& ctx, int64_t column_id) const {
  return sql::RunStatement(ctx, db_, "count cards in column", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "SELECT COUNT(*) FROM cards WHERE column_id = ?");
    sql::BindAll(st, column_id);
    // COUNT(*) always yields exactly one row, so the step result is not checked. An unknown column
    // counts 0.
    st.executeStep();
    return sql::Int(st.getColumn(0));
  });
}

}  // namespace nimbra
