// The user's Inbox splits (table inbox_splits), in list order: position, then id.
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/inbox_split.h"

namespace nimbra {

class InboxSplitRepository {
 public:
  virtual ~InboxSplitRepository() = default;

  // Inserts the split and sets split.id, created_at and updated_at (now). An empty filters text
  // is stored as "[]". "insert inbox split: <cause>".
  virtual Status Create(const Context& ctx, InboxSplit& split) = 0;
  // ErrNotFound when there is no such row; "select inbox split: <cause>".
  virtual Result<InboxSplit> GetByID(const Context& ctx, int64_t id) const = 0;
  // "list inbox splits: <cause>".
  virtual Result<std::vector<InboxSplit>> ListAll(const Context& ctx) const = 0;
  // Writes name, filters, icon and color and sets updated_at (also in `split`) to now; position
  // is left alone. ErrNotFound when there is no such row. "update inbox split: <cause>".
  virtual Status Update(const Context& ctx, InboxSplit& split) = 0;
  // No such row is no error. "delete inbox split: <cause>".
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  // In one transaction, gives the split at index i position i and updated_at now; ids that name
  // no split are passed over. "begin tx: <cause>", or "update position for split <id>: <cause>"
  // for the first failed update, which undoes them all.
  virtual Status Reorder(const Context& ctx, const std::vector<int64_t>& ids) = 0;
};

}  // namespace nimbra
