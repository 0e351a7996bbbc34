/*
 * Finds and deletes messages in one folder that were moved there before a cutoff and are not
 * scheduled, starred or pinned; both methods share the kExpired condition. ListExpiredUIDs returns
 * the UIDs of those rows that fall in 1..kMaxServerUID, in ascending order. DeleteExpired removes
 * the rows in bounded passes and returns the sum.
 */
#include "backend/repository/sql/sql_retention_repository.h"

#include <fmt/format.h>

#include "backend/repository/message_repository.h"
#include "backend/repository/sql/run_statement.h"
#include "backend/repository/sql/sql_message_repository_rows.h"

namespace nimbra {
namespace {

// Expired in the folder, and nothing the user keeps on purpose.
constexpr const char* kExpired =
    "folder_id = ? AND moved_at < ? AND scheduled_send_at IS NULL AND is_starred = 0 AND "
    "is_pinned = 0";

}  // namespace

SqlRetentionRepository::SqlRetentionRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Result<std::vector<uint32_t>> SqlRetentionRepository::ListExpiredUIDs(const Context& ctx,
                                                                      int64_t folder_id,
                                                                      Timestamp cutoff) const {
  return sql::RunStatement(ctx, db_, "list expired uids", [&](SQLite::Database& c) {
    // kMaxServerUID is formatted into the text, while the folder and cutoff are bound. Rows with
    // uid 0 or above the maximum are left out.
    SQLite::Statement st(
        c, fmt::format("SELECT uid FROM messages WHERE {} AND uid > 0 AND uid <= {} ORDER BY uid",
                       kExpired, kMaxServerUID));
    sql::BindAll(st, folder_id, cutoff);
    std::vector<uint32_t> uids;
    while (st.executeStep()) uids.push_back(static_cast<uint32_t>(sql::Int(st.getColumn(0))));
    return uids;
  });
}

Result<int64_t> SqlRetentionRepository::DeleteExpired(const Context& ctx, int64_t folder_id,
                                                      Timestamp cutoff, int batch_size) {
  // Zero or negative falls back to 200 rows a pass.
  if (batch_size <= 0) batch_size = 200;
  const std::string sql = fmt::format(
      "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE {} LIMIT ?)", kExpired);
  int64_t total = 0;
  while (true) {
    // Each pass is its own statement, so the writer lock is released between passes.
    auto deleted = sql::RunStatement(ctx, db_, "delete expired messages", [&](SQLite::Database& c) {
      return sql::Exec(c, sql, folder_id, cutoff, batch_size);
    });
    // Rows from earlier passes stay deleted. The count so far reaches only the log, not the
    // caller.
    if (!deleted) {
      logger_->Warn("delete expired messages: pass failed",
                    {{"folderId", folder_id}, {"deleted", total}, {"error", deleted.error()}});
      return Fail(deleted.error());
    }
    total += *deleted;
    // A short pass means nothing is left. With 450 expired rows and a batch of 200, the passes
    // delete 200, 200 and 50, and 450 is returned. With 400 rows, a third, empty pass is needed.
    if (*deleted < batch_size) return total;
  }
}

}  // namespace nimbra
