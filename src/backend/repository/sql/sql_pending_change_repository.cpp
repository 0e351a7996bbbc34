/*
 * Keeps queued mailbox changes in the pending_changes table and reads them back as PendingChange
 * records. Create writes a row with the five flags packed into one integer, the UIDs as
 * comma-separated text and the payload as a blob bound apart from the other values. ListByAccount
 * and FindMoveOfMessage read the other columns through kSelect and ReadChange, while the payload
 * is read on its own by Payload. A change is due once next_attempt_at is not after the given time:
 * ListDueAccounts finds such accounts, RecordFailure moves the time and raises the attempt count,
 * and Delete removes the row.
 */
#include "backend/repository/sql/sql_pending_change_repository.h"

#include <charconv>
#include <optional>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// The column order is the one ReadChange reads by index, 0 to 12. The payload is left out and read
// only by Payload.
constexpr const char* kSelect =
    "SELECT id, account_id, message_id, kind, folder_path, uids, destination_path, flags, spam, "
    "attempts, last_error, next_attempt_at, created_at FROM pending_changes";

// The five flags as one small bit set, in the order of FlagValues.
int64_t PackFlags(const PendingChange& c) {
  // For example, a read draft packs to 1 | 8 = 9, and ReadChange tests the same bits.
  return (c.is_read ? 1 : 0) | (c.is_starred ? 2 : 0) | (c.is_answered ? 4 : 0) |
         (c.is_draft ? 8 : 0) | (c.is_deleted ? 16 : 0);
}

// For example, {5, 12, 40} becomes "5,12,40", and an empty list becomes "".
std::string JoinUIDs(const std::vector<int64_t>& uids) {
  std::string out;
  for (int64_t uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

// Each part is read from its leading digits. A part with none, such as the empty one in "5,,7", is
// dropped, which gives {5, 7}.
std::vector<int64_t> SplitUIDs(std::string_view text) {
  std::vector<int64_t> uids;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    int64_t uid = 0;
    if (std::from_chars(part.data(), part.data() + part.size(), uid).ec == std::errc()) {
      uids.push_back(uid);
    }
    // Without this stop, remove_prefix(npos + 1) would wrap to 0 and the loop would never end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return uids;
}

PendingChange ReadChange(SQLite::Statement& st) {
  PendingChange c;
  c.id = sql::Int(st.getColumn(0));
  c.account_id = sql::Int(st.getColumn(1));
  c.message_id = sql::Int(st.getColumn(2));
  // An unknown kind (a newer program wrote it) reads as flags and fails the kind check below.
  if (!ParsePendingKind(sql::Text(st.getColumn(3)), c.kind)) c.kind = PendingKind::Flags;
  c.folder_path = sql::Text(st.getColumn(4));
  c.uids = SplitUIDs(sql::Text(st.getColumn(5)));
  c.destination_path = sql::Text(st.getColumn(6));
  // Decodes the bit set that PackFlags wrote.
  const int64_t flags = sql::Int(st.getColumn(7));
  c.is_read = (flags & 1) != 0;
  c.is_starred = (flags & 2) != 0;
  c.is_answered = (flags & 4) != 0;
  c.is_draft = (flags & 8) != 0;
  c.is_deleted = (flags & 16) != 0;
  c.spam = sql::Bool(st.getColumn(8));
  c.attempts = static_cast<int>(sql::Int(st.getColumn(9)));
  c.last_error = sql::Text(st.getColumn(10));
  c.next_attempt_at = sql::Time(st.getColumn(11));
  c.created_at = sql::Time(st.getColumn(12));
  return c;
}

}  // namespace

SqlPendingChangeRepository::SqlPendingChangeRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Status SqlPendingChangeRepository::Create(const Context& ctx, PendingChange& change) {
  const Timestamp now = Now();
  // A zero timestamp means unset. A new change with no next attempt time is due at once, because
  // ListDueAccounts selects times not after now.
  if (change.created_at == Timestamp{}) change.created_at = now;
  if (change.next_attempt_at == Timestamp{}) change.next_attempt_at = now;
  auto id = sql::RunStatement(ctx, db_, "insert pending change", [&](SQLite::Database& conn) {
    SQLite::Statement st(
        conn,
        "INSERT INTO pending_changes (account_id, message_id, kind, folder_path, "
        "uids, destination_path, flags, spam, attempts, last_error, "
        "next_attempt_at, created_at, payload) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // These fill markers 1 to 12 in order, so the payload takes marker 13.
    sql::BindAll(st, change.account_id, change.message_id,
                 std::string(PendingKindName(change.kind)), change.folder_path,
                 JoinUIDs(change.uids), change.destination_path, PackFlags(change), change.spam,
                 change.attempts, change.last_error, change.next_attempt_at, change.created_at);
    // bindNoCopy hands SQLite the buffer without copying it, so the payload must stay unchanged
    // until exec returns, which happens within this call.
    st.bindNoCopy(13, change.payload.data(), static_cast<int>(change.payload.size()));
    st.exec();
    return conn.getLastInsertRowid();
  });
  if (!id) return Fail(id.error());
  // The id is set only after a successful insert, but the defaulted timestamps stay on change even
  // when the insert fails.
  change.id = *id;
  return {};
}

Result<std::vector<PendingChange>> SqlPendingChangeRepository::ListByAccount(
    const Context& ctx, int64_t account_id) const {
  // Rows are returned in ascending id, the order in which they were inserted.
  return sql::RunStatement(ctx, db_, "list pending changes", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, fmt::format("{} WHERE account_id = ? ORDER BY id ASC", kSelect));
    sql::BindAll(st, account_id);
    std::vector<PendingChange> changes;
    while (st.executeStep()) changes.push_back(ReadChange(st));
    return changes;
  });
}

Result<std::string> SqlPendingChangeRepository::Payload(const Context& ctx, int64_t id) const {
  auto payload = sql::RunStatement(
      ctx, db_, "read pending change payload",
      [&](SQLite::Database& conn) -> std::optional<std::string> {
        SQLite::Statement st(conn, "SELECT payload FROM pending_changes WHERE id = ?");
        sql::BindAll(st, id);
        if (!st.executeStep()) return std::nullopt;
        const SQLite::Column column = st.getColumn(0);
        const void* blob = column.getBlob();
        // SQLite gives a null blob pointer both for NULL and for a zero-length blob, and both read
        // as an empty payload. A missing row instead gives nullopt and then ErrNotFound.
        if (blob == nullptr) return std::string();
        return std::string(static_cast<const char*>(blob), static_cast<size_t>(column.getBytes()));
      });
  if (!payload) return Fail(payload.error());
  if (!*payload) return Fail(ErrNotFound);
  return std::move(**payload);
}

Result<std::vector<int64_t>> SqlPendingChangeRepository::ListDueAccounts(const Context& ctx,
                                                                         Timestamp now) const {
  // DISTINCT returns each account once, however many of its changes are due.
  return sql::RunStatement(ctx, db_, "list accounts with due changes", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         "SELECT DISTINCT account_id FROM pending_changes "
                         "WHERE next_attempt_at <= ? ORDER BY account_id");
    sql::BindAll(st, now);
    std::vector<int64_t> ids;
    while (st.executeStep()) ids.push_back(sql::Int(st.getColumn(0)));
    return ids;
  });
}

Result<PendingChange> SqlPendingChangeRepository::FindMoveOfMessage(const Context& ctx,
                                                                    int64_t message_id) const {
  // The statement hands back an optional and the error is made outside it: an error built inside
  // the lambda makes GCC 12 warn about freeing a non-heap object in release builds.
  auto found = sql::RunStatement(
      ctx, db_, "find pending move",
      [&](SQLite::Database& conn) -> Result<std::optional<PendingChange>> {
        // Returns the move with the highest id for the message, covering both move and spam_move.
        SQLite::Statement st(conn, fmt::format("{} WHERE message_id = ? AND kind IN ('move', "
                                               "'spam_move') ORDER BY id DESC LIMIT 1",
                                               kSelect));
        sql::BindAll(st, message_id);
        if (!st.executeStep()) return std::optional<PendingChange>();
        return std::optional<PendingChange>(ReadChange(st));
      });
  if (!found) return Fail(found.error());
  if (!*found) return Fail(ErrNotFound);
  return std::move(**found);
}

Status SqlPendingChangeRepository::UpdateDestination(const Context& ctx, int64_t id,
                                                     const std::string& destination_path) {
  // The changed-row count is not checked, so an id with no row succeeds and changes nothing.
  return sql::RunStatement(ctx, db_, "update pending move", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "UPDATE pending_changes SET destination_path = ? WHERE id = ?");
    sql::BindAll(st, destination_path, id);
    st.exec();
  });
}

Status SqlPendingChangeRepository::RecordFailure(const Context& ctx, int64_t id,
                                                 const std::string& error,
                                                 Timestamp next_attempt_at) {
  return sql::RunStatement(ctx, db_, "record pending change failure", [&](SQLite::Database& conn) {
    // The statement raises attempts itself, so the count is read and written in one step. A later
    // next_attempt_at keeps the change out of ListDueAccounts until that time.
    SQLite::Statement st(conn,
                         "UPDATE pending_changes SET attempts = attempts + 1, last_error = ?, "
                         "next_attempt_at = ? WHERE id = ?");
    sql::BindAll(st, error, next_attempt_at, id);
    st.exec();
  });
}

Status SqlPendingChangeRepository::Delete(const Context& ctx, int64_t id) {
  // As with UpdateDestination, deleting an id that has no row still reports success.
  return sql::RunStatement(ctx, db_, "delete pending change", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "DELETE FROM pending_changes WHERE id = ?");
    sql::BindAll(st, id);
    st.exec();
  });
}

}  // namespace nimbra
