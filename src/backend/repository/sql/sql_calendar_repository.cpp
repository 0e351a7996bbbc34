/*
 * Stores calendars in the calendars table through the shared Database. Each public method hands a
 * lambda to sql::RunStatement along with an operation name, except EnsureDefaultForAccount, which
 * runs its lambda inside db_.Transaction. kSelectCalendar fixes the column order that ReadCalendar
 * reads by index, so the two must change together. InsertCalendar and FindDefault are shared by
 * Create, GetDefaultForAccount and EnsureDefaultForAccount, so a default is found the same way
 * whether it is only read or read and then created. Writes copy the new id and timestamps back
 * into the caller's Calendar only after the statement has run.
 */
#include "backend/repository/sql/sql_calendar_repository.h"

#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// The order of these columns is the index order ReadCalendar relies on, from 0 for id through 8
// for updated_at.
constexpr const char* kSelectCalendar =
    "SELECT id, account_id, name, color, is_visible, is_default, position, created_at, "
    "updated_at FROM calendars";

// Reads the current row of a statement built on kSelectCalendar. account_id goes through OptInt
// because a calendar may have no account.
Calendar ReadCalendar(SQLite::Statement& st) {
  return Calendar{.id = sql::Int(st.getColumn(0)),
                  .account_id = sql::OptInt(st.getColumn(1)),
                  .name = sql::Text(st.getColumn(2)),
                  .color = sql::Text(st.getColumn(3)),
                  .is_visible = sql::Bool(st.getColumn(4)),
                  .is_default = sql::Bool(st.getColumn(5)),
                  .position = sql::Int(st.getColumn(6)),
                  .created_at = sql::Time(st.getColumn(7)),
                  .updated_at = sql::Time(st.getColumn(8))};
}

std::vector<Calendar> ReadCalendars(SQLite::Statement& st) {
  std::vector<Calendar> out;
  while (st.executeStep()) out.push_back(ReadCalendar(st));
  return out;
}

// Both timestamps take the one `now`, so a new row starts with created_at equal to updated_at. The
// id comes from the last insert rowid of `conn`, which is this row's id because the insert ran on
// `conn` just before.
void InsertCalendar(SQLite::Database& conn, Calendar& calendar, Timestamp now) {
  SQLite::Statement st(conn,
                       "INSERT INTO calendars (account_id, name, color, is_visible, is_default, "
                       "position, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  sql::BindAll(st, calendar.account_id, calendar.name, calendar.color, calendar.is_visible,
               calendar.is_default, calendar.position, now, now);
  st.exec();
  calendar.id = conn.getLastInsertRowid();
  calendar.created_at = calendar.updated_at = now;
}

// SQL `account_id = NULL` matches nothing, so a missing account needs its own IS NULL text and
// binds no parameter. If several rows are marked default, the lowest position wins, then the
// lowest id. No match gives nullopt.
std::optional<Calendar> FindDefault(SQLite::Database& conn, std::optional<int64_t> account_id) {
  SQLite::Statement st(conn, std::string(kSelectCalendar) +
                                 (account_id ? " WHERE is_default = 1 AND account_id = ?"
                                             : " WHERE is_default = 1 AND account_id IS NULL") +
                                 " ORDER BY position, id LIMIT 1");
  if (account_id) sql::BindAll(st, *account_id);
  if (!st.executeStep()) return std::nullopt;
  return ReadCalendar(st);
}

}  // namespace

Status SqlCalendarRepository::Create(const Context& ctx, Calendar& calendar) {
  return sql::RunStatement(ctx, db_, "create calendar",
                           [&](SQLite::Database& conn) { InsertCalendar(conn, calendar, Now()); });
}

Result<Calendar> SqlCalendarRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(
      ctx, db_, "get calendar", [&](SQLite::Database& conn) -> Result<Calendar> {
        SQLite::Statement st(conn, std::string(kSelectCalendar) + " WHERE id = ?");
        sql::BindAll(st, id);
        if (!st.executeStep()) return Fail(ErrNotFound);
        return ReadCalendar(st);
      });
}

Result<std::vector<Calendar>> SqlCalendarRepository::List(const Context& ctx) const {
  return sql::RunStatement(ctx, db_, "list calendars", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, std::string(kSelectCalendar) + " ORDER BY position, id");
    return ReadCalendars(st);
  });
}

Result<std::vector<Calendar>> SqlCalendarRepository::ListByAccount(const Context& ctx,
                                                                   int64_t account_id) const {
  return sql::RunStatement(ctx, db_, "list calendars by account", [&](SQLite::Database& conn) {
    SQLite::Statement st(
        conn, std::string(kSelectCalendar) + " WHERE account_id = ? ORDER BY position, id");
    sql::BindAll(st, account_id);
    return ReadCalendars(st);
  });
}

// A missing default is a successful Result holding nullopt, not ErrNotFound.
Result<std::optional<Calendar>> SqlCalendarRepository::GetDefaultForAccount(
    const Context& ctx, std::optional<int64_t> account_id) const {
  return sql::RunStatement(ctx, db_, "get default calendar",
                           [&](SQLite::Database& conn) { return FindDefault(conn, account_id); });
}

// account_id and created_at are not in the SET list. now is taken once so the row and the struct
// get the same updated_at.
Status SqlCalendarRepository::Update(const Context& ctx, Calendar& calendar) {
  const Timestamp now = Now();
  Status done = sql::RunStatement(ctx, db_, "update calendar", [&](SQLite::Database& conn) {
    SQLite::Statement st(
        conn,
        "UPDATE calendars SET name = ?, color = ?, is_visible = ?, is_default = ?, "
        "position = ?, updated_at = ? WHERE id = ?");
    sql::BindAll(st, calendar.name, calendar.color, calendar.is_visible, calendar.is_default,
                 calendar.position, now, calendar.id);
    return sql::ExecById(st);
  });
  // The caller's struct is touched only when the statement succeeded.
  if (done) calendar.updated_at = now;
  return done;
}

Status SqlCalendarRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete calendar", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM calendars WHERE id = ?");
    sql::BindAll(st, id);
    return sql::ExecById(st);
  });
}

Result<Calendar> SqlCalendarRepository::EnsureDefaultForAccount(const Context& ctx,
                                                                std::optional<int64_t> account_id,
                                                                const std::string& name) {
  // This method calls db_.Transaction directly rather than RunStatement, so it tests ctx itself
  // before doing any work.
  if (ctx.Done()) return FailWrap("ensure default calendar", ctx.Err());
  // Looking and creating in one transaction: two invitations opened at once make one calendar.
  auto got = db_.Transaction([&](SQLite::Database& conn) -> Result<Calendar> {
    // An existing default is returned as it is, and `name` is ignored in that case.
    if (auto found = FindDefault(conn, account_id)) return *found;
    // Every field not set here keeps Calendar's default value.
    Calendar calendar{.account_id = account_id, .name = name, .is_default = true};
    InsertCalendar(conn, calendar, Now());
    return calendar;
  });
  // Errors from the transaction are wrapped with the operation name, as RunStatement's callers see
  // them.
  if (!got) return FailWrap("ensure default calendar", got.error());
  return got;
}

}  // namespace nimbra
