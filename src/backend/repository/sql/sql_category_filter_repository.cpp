/*
 * Stores, deletes and lists category filters in the category_filters table. Each method sends its
 * SQL through sql::RunStatement with a short label for that operation. Both listings build on
 * kSelectFilter and decode rows with ReadFilters, so the column list and the reader's indices must
 * stay in step. Create writes the new id and creation time into the caller's filter only after the
 * insert succeeds.
 */
#include "backend/repository/sql/sql_category_filter_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// The column order here is the order ReadFilters reads by index: 0 id, 1 target_split_id, 2
// conditions, 3 created_at.
constexpr const char* kSelectFilter =
    "SELECT id, target_split_id, conditions, created_at FROM category_filters";

// Steps the statement until no rows remain, so a query with no matches gives an empty vector.
std::vector<CategoryFilter> ReadFilters(SQLite::Statement& st) {
  std::vector<CategoryFilter> filters;
  while (st.executeStep()) {
    filters.push_back({.id = sql::Int(st.getColumn(0)),
                       .target_split_id = sql::Int(st.getColumn(1)),
                       .conditions = sql::Text(st.getColumn(2)),
                       .created_at = sql::Time(st.getColumn(3))});
  }
  return filters;
}

}  // namespace

SqlCategoryFilterRepository::SqlCategoryFilterRepository(Database& db,
                                                         std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Status SqlCategoryFilterRepository::Create(const Context& ctx, CategoryFilter& filter) {
  // The time is taken once, before the insert. The stored created_at and the value written back to
  // the caller are then the same.
  const Timestamp now = Now();
  auto id = sql::RunStatement(ctx, db_, "insert category filter", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "INSERT INTO category_filters (target_split_id, conditions, created_at) "
                         "VALUES (?, ?, ?)");
    sql::BindAll(st, filter.target_split_id, filter.conditions, now);
    st.exec();
    return conn.getLastInsertRowid();
  });
  // On failure the filter is returned untouched, with neither id nor created_at set.
  if (!id) return Fail(id.error());
  filter.id = *id;
  filter.created_at = now;
  return {};
}

// Runs a plain exec on the id, so the call does not look at how many rows were removed.
Status SqlCategoryFilterRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete category filter", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM category_filters WHERE id = ?");
    sql::BindAll(st, id);
    st.exec();
  });
}

// Filters come back in ascending id order for the one split.
Result<std::vector<CategoryFilter>> SqlCategoryFilterRepository::ListByTargetSplitID(
    const Context& ctx, int64_t target_split_id) const {
  return sql::RunStatement(ctx, db_, "list category filters", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         std::string(kSelectFilter) + " WHERE target_split_id = ? ORDER BY id ASC");
    sql::BindAll(st, target_split_id);
    return ReadFilters(st);
  });
}

// Same columns and order as ListByTargetSplitID, with no WHERE clause, so every stored filter is
// returned.
Result<std::vector<CategoryFilter>> SqlCategoryFilterRepository::ListAll(
    const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "list category filters", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string(kSelectFilter) + " ORDER BY id ASC");
    return ReadFilters(st);
  });
}

}  // namespace nimbra
