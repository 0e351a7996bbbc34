/*
 * Stores inbox splits, each with a name, position, filters, icon and color, in the inbox_splits
 * table and reads them back as InboxSplit values. Create and Update store empty filters as "[]"
 * and copy the stored filters, id and timestamps back into the caller's struct only after the
 * statement succeeded. In this class position is set by Create and changed afterwards only by
 * Reorder, which renumbers the given ids inside one db_ transaction; ListAll returns splits in
 * position order.
 */
#include "backend/repository/sql/sql_inbox_split_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// The column order here fixes the indices ReadSplit reads.
constexpr const char* kSelectSplit =
    "SELECT id, name, position, filters, icon, color, created_at, updated_at FROM inbox_splits";

InboxSplit ReadSplit(SQLite::Statement& st) {
  return InboxSplit{.id = sql::Int(st.getColumn(0)),
                    .name = sql::Text(st.getColumn(1)),
                    .position = sql::Real(st.getColumn(2)),
                    .filters = sql::Text(st.getColumn(3)),
                    .icon = sql::Text(st.getColumn(4)),
                    .color = sql::Text(st.getColumn(5)),
                    .created_at = sql::Time(st.getColumn(6)),
                    .updated_at = sql::Time(st.getColumn(7))};
}

}  // namespace

SqlInboxSplitRepository::SqlInboxSplitRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Status SqlInboxSplitRepository::Create(const Context& ctx, InboxSplit& split) {
  // One timestamp serves as both created_at and updated_at, so a new split has them equal.
  const Timestamp now = Now();
  const std::string filters = split.filters.empty() ? "[]" : split.filters;
  auto id = sql::RunStatement(ctx, db_, "insert inbox split", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO inbox_splits (name, position, filters, icon, color, "
                         "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
    sql::BindAll(st, split.name, split.position, filters, split.icon, split.color, now, now);
    st.exec();
    return conn.getLastInsertRowid();
  });
  if (!id) return Fail(id.error());
  split.id = *id;
  // The struct changes only after the insert succeeded, so a failed Create leaves split as it was,
  // id included.
  split.filters = filters;
  split.created_at = now;
  split.updated_at = now;
  return {};
}

Result<InboxSplit> SqlInboxSplitRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "select inbox split",
                           [&](SQLite::Database& conn) -> Result<InboxSplit> {
                             SQLite::Statement st(conn, std::string(kSelectSplit) + " WHERE id = ?");
                             sql::BindAll(st, id);
                             if (!st.executeStep()) return Fail(ErrNotFound);
                             return ReadSplit(st);
                           });
}

Result<std::vector<InboxSplit>> SqlInboxSplitRepository::ListAll(const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "list inbox splits", [&](SQLite::Database& conn) {
    // id breaks ties between equal positions.
    SQLite::Statement st(conn, std::string(kSelectSplit) + " ORDER BY position ASC, id ASC");
    std::vector<InboxSplit> splits;
    while (st.executeStep()) splits.push_back(ReadSplit(st));
    return splits;
  });
}

Status SqlInboxSplitRepository::Update(const Context& ctx, InboxSplit& split) {
  const std::string filters = split.filters.empty() ? "[]" : split.filters;
  const Timestamp now = Now();
  Status done =
      sql::RunStatement(ctx, db_, "update inbox split", [&](SQLite::Database& conn) -> Status {
        SQLite::Statement st(conn,
                             "UPDATE inbox_splits SET name = ?, filters = ?, icon = ?, color = ?, "
                             "updated_at = ? WHERE id = ?");
        // position is not among the updated columns, so only Reorder changes it.
        sql::BindAll(st, split.name, filters, split.icon, split.color, now, split.id);
        if (st.exec() == 0) return Fail(ErrNotFound);
        return {};
      });
  if (!done) return done;
  split.filters = filters;
  split.updated_at = now;
  return {};
}

Status SqlInboxSplitRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete inbox split", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM inbox_splits WHERE id = ?");
    sql::BindAll(st, id);
    // The changed-row count is not checked, so deleting an unknown id is not reported as
    // ErrNotFound.
    st.exec();
  });
}

Status SqlInboxSplitRepository::Reorder(const Context& ctx, const std::vector<int64_t>& ids) {
  // A context that is already done fails before any transaction starts, labelled as the begin
  // step.
  if (ctx.Done()) return FailWrap("begin tx", ctx.Err());
  // The transaction's own failures (BEGIN, COMMIT) and a failed update read differently, so
  // track how far the body got.
  bool begun = false;
  bool updated_all = false;
  // Holds the id under update, so a failed update is reported with that split's id.
  int64_t current = 0;
  const Timestamp now = Now();
  Status done = db_.Transaction([&](SQLite::Database& conn) {
    begun = true;
    SQLite::Statement st(conn, "UPDATE inbox_splits SET position = ?, updated_at = ? WHERE id = ?");
    for (size_t i = 0; i < ids.size(); ++i) {
      current = ids[i];
      // Resetting before binding lets the single prepared statement run again on each pass.
      st.reset();
      // The index becomes the position: ids {4, 2, 8} give split 4 position 0.0, split 2 position
      // 1.0 and split 8 position 2.0, all with the same updated_at.
      sql::BindAll(st, static_cast<double>(i), now, ids[i]);
      st.exec();
    }
    updated_all = true;
  });
  if (done) return {};
  if (!begun) return FailWrap("begin tx", done.error());
  // The body stopped before its end, so the error came from the update of the split in current.
  if (!updated_all) {
    return FailWrap(fmt::format("update position for split {}", current), done.error());
  }
  // The body finished, so the failure came at the end of the transaction and is reported as
  // commit.
  return FailWrap("commit tx", done.error());
}

}  // namespace nimbra
