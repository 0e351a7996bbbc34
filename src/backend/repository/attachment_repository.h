// Attachment metadata of stored messages (the cached files themselves belong to the attachment
// store). Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/attachment.h"

namespace nimbra {

class AttachmentRepository {
 public:
  virtual ~AttachmentRepository() = default;

  // Inserts the row and sets attachment.id; an unset created_at stores the current time.
  // REQUIRES: the message exists.
  virtual Status Create(const Context& ctx, Attachment& attachment) = 0;
  // ErrNotFound when there is no such row.
  virtual Result<Attachment> GetByID(const Context& ctx, int64_t id) const = 0;
  // The message's attachments by id.
  virtual Result<std::vector<Attachment>> ListByMessage(const Context& ctx,
                                                        int64_t message_id) const = 0;
  // ErrNotFound when there was no such row.
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  virtual Status DeleteByMessage(const Context& ctx, int64_t message_id) = 0;
  // Records where the attachment is cached; an unknown id changes nothing and is no error.
  virtual Status UpdateFilePath(const Context& ctx, int64_t id, const std::string& path) = 0;
  // Marks every attachment of the message as not cached.
  virtual Status ClearFilePathsForMessage(const Context& ctx, int64_t message_id) = 0;
};

}  // namespace nimbra
