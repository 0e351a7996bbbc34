/*
 * Keeps filter rules in the filter_rules table of the shared SQLite database and reads them back
 * as FilterRule values. Each method builds one statement inside a lambda that sql::RunStatement
 * runs against the connection under an error label. UpdateSortOrders is the exception: it calls
 * db_.Transaction itself so it can tell a failed row update from a failed begin or commit.
 * ReadRule decodes rows by the column positions of kSelectRule, and lists follow kRunOrder. Create
 * writes the new row id back into the caller's rule, and single-row updates and deletes report
 * ErrNotFound when no row changed.
 */
#include "backend/repository/sql/sql_filter_rule_repository.h"

#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/insert_columns.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// The column order here fixes the indices ReadRule reads, so adding or moving a column means
// changing both.
constexpr const char* kSelectRule =
    "SELECT id, account_id, name, is_enabled, sort_order, stop_processing, match_mode, "
    "conditions, actions, exceptions, apply_to, match_count, last_matched_at, created_at, "
    "updated_at FROM filter_rules";
// Ties on sort_order fall back to id, so rules with equal sort_order still come back in a fixed
// order.
constexpr const char* kRunOrder = " ORDER BY sort_order ASC, id ASC";

FilterRule ReadRule(SQLite::Statement& st) {
  FilterRule r;
  r.id = sql::Int(st.getColumn(0));
  r.account_id = sql::Int(st.getColumn(1));
  r.name = sql::Text(st.getColumn(2));
  r.is_enabled = sql::Bool(st.getColumn(3));
  // sort_order is read as a 64-bit integer and narrowed to int.
  r.sort_order = static_cast<int>(sql::Int(st.getColumn(4)));
  r.stop_processing = sql::Bool(st.getColumn(5));
  r.match_mode = sql::Text(st.getColumn(6));
  r.conditions = sql::Text(st.getColumn(7));
  r.actions = sql::Text(st.getColumn(8));
  r.exceptions = sql::Text(st.getColumn(9));
  r.apply_to = sql::Text(st.getColumn(10));
  r.match_count = sql::Int(st.getColumn(11));
  // last_matched_at stays text, unlike created_at and updated_at, which are read as times.
  r.last_matched_at = sql::Text(st.getColumn(12));
  r.created_at = sql::Time(st.getColumn(13));
  r.updated_at = sql::Time(st.getColumn(14));
  return r;
}

// Steps the statement to its end; a query with no rows gives an empty vector.
std::vector<FilterRule> ReadRules(SQLite::Statement& st) {
  std::vector<FilterRule> rules;
  while (st.executeStep()) rules.push_back(ReadRule(st));
  return rules;
}

}  // namespace

SqlFilterRuleRepository::SqlFilterRuleRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Status SqlFilterRuleRepository::Create(const Context& ctx, FilterRule& rule) {
  sql::InsertColumns cols;
  cols.Add("account_id", rule.account_id)
      .Add("name", rule.name)
      .AddOrDefault("is_enabled", rule.is_enabled)
      .Add("sort_order", rule.sort_order)
      .Add("stop_processing", rule.stop_processing)
      .AddOrDefault("match_mode", rule.match_mode)
      .AddOrDefault("conditions", rule.conditions)
      .AddOrDefault("actions", rule.actions)
      .AddOrDefault("exceptions", rule.exceptions)
      .AddOrDefault("apply_to", rule.apply_to)
      .Add("match_count", rule.match_count)
      .AddOrDefault("created_at", rule.created_at)
      .AddOrDefault("updated_at", rule.updated_at);
  // last_matched_at joins the insert only when set, so an empty value leaves that column to the
  // schema.
  if (!rule.last_matched_at.empty()) cols.Add("last_matched_at", rule.last_matched_at);
  auto id = sql::RunStatement(ctx, db_, "insert filter rule", [&](SQLite::Database& conn) {
    SQLite::Statement insert(conn, cols.Sql("filter_rules"));
    cols.BindTo(insert);
    insert.exec();
    // Row id of this insert on this connection; it reaches rule.id only if the whole statement
    // succeeded.
    return conn.getLastInsertRowid();
  });
  if (!id) return Fail(id.error());
  rule.id = *id;
  return {};
}

Result<FilterRule> SqlFilterRuleRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(ctx, db_, "select filter rule",
                           [&](SQLite::Database& conn) -> Result<FilterRule> {
                             SQLite::Statement st(conn, std::string(kSelectRule) + " WHERE id = ?");
                             sql::BindAll(st, id);
                             // No row means no rule with that id, reported as ErrNotFound rather
                             // than as a default rule.
                             if (!st.executeStep()) return Fail(ErrNotFound);
                             return ReadRule(st);
                           });
}

Result<std::vector<FilterRule>> SqlFilterRuleRepository::ListByAccount(const Context& ctx,
                                                                       int64_t account_id) const {
  return sql::RunStatement(ctx, db_, "list filter rules", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string(kSelectRule) + " WHERE account_id = ?" + kRunOrder);
    sql::BindAll(st, account_id);
    return ReadRules(st);
  });
}

Result<std::vector<FilterRule>> SqlFilterRuleRepository::ListEnabledByAccount(
    const Context& ctx, int64_t account_id) const {
  return sql::RunStatement(ctx, db_, "list enabled filter rules", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string(kSelectRule) +
                                   " WHERE account_id = ? AND is_enabled = 1" + kRunOrder);
    sql::BindAll(st, account_id);
    return ReadRules(st);
  });
}

Status SqlFilterRuleRepository::Update(const Context& ctx, const FilterRule& rule) {
  return sql::RunStatement(ctx, db_, "update filter rule", [&](SQLite::Database& conn) -> Status {
    // Only the editable fields are written: account_id, match_count, last_matched_at and
    // created_at keep their stored values, and updated_at comes from SQLite's clock, not from
    // rule.updated_at.
    SQLite::Statement st(conn,
                         "UPDATE filter_rules SET name = ?, is_enabled = ?, sort_order = ?, "
                         "stop_processing = ?, match_mode = ?, conditions = ?, actions = ?, "
                         "exceptions = ?, apply_to = ?, updated_at = datetime('now') WHERE id = ?");
    sql::BindAll(st, rule.name, rule.is_enabled, rule.sort_order, rule.stop_processing,
                 rule.match_mode, rule.conditions, rule.actions, rule.exceptions, rule.apply_to,
                 rule.id);
    // exec returns the number of changed rows, so 0 means the id matched no rule.
    if (st.exec() == 0) return Fail(ErrNotFound);
    return {};
  });
}

Status SqlFilterRuleRepository::UpdateSortOrders(const Context& ctx,
                                                 const std::vector<int64_t>& rule_ids) {
  // A context that is already done fails before any transaction starts, labelled as the begin
  // step.
  if (ctx.Done()) return FailWrap("begin tx", ctx.Err());
  // began separates a failure to start the transaction from one after the body ran; step_error
  // keeps the message of a failed row update so it is reported instead of the transaction's own
  // error.
  bool began = false;
  std::optional<Error> step_error;
  auto done = db_.Transaction([&](SQLite::Database& conn) -> Status {
    began = true;
    SQLite::Statement st(conn,
                         "UPDATE filter_rules SET sort_order = ?, updated_at = datetime('now') "
                         "WHERE id = ?");
    // Each id's index becomes its sort_order: for rule_ids {7, 3, 9}, rule 7 gets 0, rule 3 gets 1
    // and rule 9 gets 2. An empty vector updates no row.
    for (size_t i = 0; i < rule_ids.size(); ++i) {
      try {
        sql::BindAll(st, static_cast<int64_t>(i), rule_ids[i]);
        st.exec();
        // Resetting lets the single prepared statement be bound and run again for the next id.
        st.reset();
      } catch (const SQLite::Exception& e) {
        step_error = Error(fmt::format("update sort order for rule {}: {}", rule_ids[i], e.what()));
        // Returning the failure ends the loop at the first failing id, so the ids after it are not
        // updated.
        return Fail(*step_error);
      }
    }
    return {};
  });
  if (done) return {};
  if (step_error) return Fail(*step_error);
  // With no step error, a failure once the body had begun is reported as the commit.
  return FailWrap(began ? "commit" : "begin tx", done.error());
}

Status SqlFilterRuleRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete filter rule", [&](SQLite::Database& conn) -> Status {
    SQLite::Statement st(conn, "DELETE FROM filter_rules WHERE id = ?");
    sql::BindAll(st, id);
    if (st.exec() == 0) return Fail(ErrNotFound);
    return {};
  });
}

Status SqlFilterRuleRepository::DeleteByAccount(const Context& ctx, int64_t account_id) {
  return sql::RunStatement(ctx, db_, "delete filter rules by account",
                           [&](SQLite::Database& conn) {
                             SQLite::Statement st(conn,
                                                  "DELETE FROM filter_rules WHERE account_id = ?");
                             sql::BindAll(st, account_id);
                             // The changed-row count is not checked, so an account with no rules
                             // is not reported as missing.
                             st.exec();
                           });
}

// The count is raised inside the UPDATE rather than read and written back, so two calls cannot
// overwrite each other's increment.
Status SqlFilterRuleRepository::IncrementMatchCount(const Context& ctx, int64_t id) {
  return sql::RunStatement(
      ctx, db_, "increment match count", [&](SQLite::Database& conn) -> Status {
        SQLite::Statement st(conn,
                             "UPDATE filter_rules SET match_count = match_count + 1, "
                             "last_matched_at = datetime('now'), updated_at = datetime('now') "
                             "WHERE id = ?");
        sql::BindAll(st, id);
        if (st.exec() == 0) return Fail(ErrNotFound);
        return {};
      });
}

}  // namespace nimbra
