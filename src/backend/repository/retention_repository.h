// The messages that automatic deletion may remove from a folder: those that arrived there
// (moved_at) before a cutoff, leaving alone scheduled drafts and the messages the user marked to
// keep (starred or pinned). The server listing and the local deletion use the same rule, so the
// two never disagree about a message.
// Thread safety: implementations hold no state and may be called from any thread at once.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/core/time_format.h"

namespace nimbra {

class RetentionRepository {
 public:
  virtual ~RetentionRepository() = default;

  // The server UIDs (1 to 2^32-1) of the folder's expired messages; local-only rows are left out.
  virtual Result<std::vector<uint32_t>> ListExpiredUIDs(const Context& ctx, int64_t folder_id,
                                                        Timestamp cutoff) const = 0;
  // Deletes the folder's expired messages in passes of `batch_size` until a pass deletes fewer;
  // each pass is one statement. Returns the number deleted; a failing pass returns its error
  // (the passes before it stay deleted).
  virtual Result<int64_t> DeleteExpired(const Context& ctx, int64_t folder_id, Timestamp cutoff,
                                        int batch_size) = 0;
};

}  // namespace nimbra
