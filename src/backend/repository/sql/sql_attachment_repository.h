// AttachmentRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/attachment_repository.h"

namespace nimbra {

// Each method goes through sql::RunStatement, so a cancelled ctx fails before any SQL runs and
// errors carry the operation name.
class SqlAttachmentRepository final : public AttachmentRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlAttachmentRepository(Database& db, std::shared_ptr<Logger> logger);

  // Fills attachment.id on success.
  Status Create(const Context& ctx, Attachment& attachment) override;
  Result<Attachment> GetByID(const Context& ctx, int64_t id) const override;
  Result<std::vector<Attachment>> ListByMessage(const Context& ctx,
                                                int64_t message_id) const override;
  // Returns ErrNotFound when no row has the id.
  Status Delete(const Context& ctx, int64_t id) override;
  // Succeeds even when the message has no attachments.
  Status DeleteByMessage(const Context& ctx, int64_t message_id) override;
  // Succeeds even when no row has the id.
  Status UpdateFilePath(const Context& ctx, int64_t id, const std::string& path) override;
  Status ClearFilePathsForMessage(const Context& ctx, int64_t message_id) override;

 private:
  // Not owned. Each call borrows a pooled connection through it.
  Database& db_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
