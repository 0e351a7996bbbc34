/*
 * Stores attachment metadata in the attachments table, one row per file linked to a message by
 * message_id. Each method runs its statement inside sql::RunStatement, which checks cancellation,
 * borrows a pooled connection and prefixes errors with the operation name. Only the single-row
 * reads and Delete report ErrNotFound. The bulk operations and UpdateFilePath succeed even when no
 * row matches.
 */
#include "backend/repository/sql/sql_attachment_repository.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "backend/database/sql_values.h"
#include "backend/repository/errors.h"
#include "backend/repository/sql/insert_columns.h"
#include "backend/repository/sql/run_statement.h"

namespace nimbra {
namespace {

// Column order must match the indexes ReadAttachment reads.
constexpr const char* kSelectAttachment =
    "SELECT id, message_id, filename, content_type, size, content_id, is_inline, file_path, "
    "created_at FROM attachments";

// Reads the current row of a stepped statement by position. Every column is read as required, none
// as optional.
Attachment ReadAttachment(SQLite::Statement& st) {
  Attachment a;
  a.id = sql::Int(st.getColumn(0));
  a.message_id = sql::Int(st.getColumn(1));
  a.filename = sql::Text(st.getColumn(2));
  a.content_type = sql::Text(st.getColumn(3));
  a.size = sql::Int(st.getColumn(4));
  a.content_id = sql::Text(st.getColumn(5));
  a.is_inline = sql::Bool(st.getColumn(6));
  a.file_path = sql::Text(st.getColumn(7));
  a.created_at = sql::Time(st.getColumn(8));
  return a;
}

}  // namespace

SqlAttachmentRepository::SqlAttachmentRepository(Database& db, std::shared_ptr<Logger> logger)
    : db_(db), logger_(std::move(logger)) {}

Status SqlAttachmentRepository::Create(const Context& ctx, Attachment& attachment) {
  sql::InsertColumns cols;
  // The column list and the bound values both come from cols, so Sql and BindTo see the same
  // columns in the same order.
  cols.Add("message_id", attachment.message_id)
      .Add("filename", attachment.filename)
      .Add("content_type", attachment.content_type)
      .AddOrDefault("size", attachment.size)
      .Add("content_id", attachment.content_id)
      .AddOrDefault("is_inline", attachment.is_inline)
      .Add("file_path", attachment.file_path)
      .AddOrDefault("created_at", attachment.created_at);
  auto id = sql::RunStatement(ctx, db_, "insert attachment", [&](SQLite::Database& conn) {
    SQLite::Statement insert(conn, cols.Sql("attachments"));
    cols.BindTo(insert);
    insert.exec();
    // Read on the same connection as the INSERT, because SQLite tracks the last rowid per
    // connection.
    return conn.getLastInsertRowid();
  });
  // No error mapping here: a constraint failure returns wrapped as "insert attachment: <cause>".
  if (!id) return Fail(id.error());
  attachment.id = *id;
  return {};
}

Result<Attachment> SqlAttachmentRepository::GetByID(const Context& ctx, int64_t id) const {
  return sql::RunStatement(
      ctx, db_, "select attachment by id", [&](SQLite::Database& conn) -> Result<Attachment> {
        SQLite::Statement st(conn, std::string(kSelectAttachment) + " WHERE id = ?");
        sql::BindAll(st, id);
        if (!st.executeStep()) return Fail(ErrNotFound);
        return ReadAttachment(st);
      });
}

Result<std::vector<Attachment>> SqlAttachmentRepository::ListByMessage(
    const Context& ctx, int64_t message_id) const {
  return sql::RunStatement(ctx, db_, "list attachments by message", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn,
                         std::string(kSelectAttachment) + " WHERE message_id = ? ORDER BY id ASC");
    sql::BindAll(st, message_id);
    std::vector<Attachment> attachments;
    while (st.executeStep()) attachments.push_back(ReadAttachment(st));
    return attachments;
  });
}

Status SqlAttachmentRepository::Delete(const Context& ctx, int64_t id) {
  return sql::RunStatement(ctx, db_, "delete attachment", [&](SQLite::Database& conn) -> Status {
    SQLite::Statement st(conn, "DELETE FROM attachments WHERE id = ?");
    sql::BindAll(st, id);
    // Zero deleted rows reports ErrNotFound.
    if (st.exec() == 0) return Fail(ErrNotFound);
    return {};
  });
}

Status SqlAttachmentRepository::DeleteByMessage(const Context& ctx, int64_t message_id) {
  return sql::RunStatement(ctx, db_, "delete attachments by message",
                           [&](SQLite::Database& conn) {
                             SQLite::Statement st(conn,
                                                  "DELETE FROM attachments WHERE message_id = ?");
                             sql::BindAll(st, message_id);
                             // Deleting zero rows is not an error here, unlike Delete.
                             st.exec();
                           });
}

Status SqlAttachmentRepository::UpdateFilePath(const Context& ctx, int64_t id,
                                               const std::string& path) {
  return sql::RunStatement(ctx, db_, "update attachment file_path", [&](SQLite::Database& conn) {
    SQLite::Statement st(conn, "UPDATE attachments SET file_path = ? WHERE id = ?");
    sql::BindAll(st, path, id);
    // An id that matches no row still succeeds, because the changed-row count is ignored.
    st.exec();
  });
}

Status SqlAttachmentRepository::ClearFilePathsForMessage(const Context& ctx, int64_t message_id) {
  return sql::RunStatement(ctx, db_, "clear file paths for message", [&](SQLite::Database& conn) {
    // Sets the path to an empty string rather than NULL and keeps the rows. A message with no
    // attachments still succeeds.
    SQLite::Statement st(conn, "UPDATE attachments SET file_path = '' WHERE message_id = ?");
    sql::BindAll(st, message_id);
    st.exec();
  });
}

}  // namespace nimbra
