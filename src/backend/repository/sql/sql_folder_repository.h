// FolderRepository over the shared SQLite handle.
#pragma once

#include <memory>

#include "backend/core/logging.h"
#include "backend/database/database.h"
#include "backend/repository/folder_repository.h"

namespace nimbra {

// SQLite-backed FolderRepository; Create and Upsert take the Folder by non-const reference because
// they write its row id back.
class SqlFolderRepository final : public FolderRepository {
 public:
  // `db` is owned by App and outlives this.
  SqlFolderRepository(Database& db, std::shared_ptr<Logger> logger);

  Status Create(const Context& ctx, Folder& folder) override;
  Result<Folder> GetByID(const Context& ctx, int64_t id) const override;
  Result<Folder> GetByAccountAndPath(const Context& ctx, int64_t account_id,
                                     const std::string& full_path) const override;
  Result<std::vector<Folder>> ListByAccount(const Context& ctx,
                                            int64_t account_id) const override;
  Result<std::vector<Folder>> ListVisibleByAccount(const Context& ctx,
                                                   int64_t account_id) const override;
  Result<std::vector<Folder>> ListVisibleByType(const Context& ctx,
                                                const std::string& folder_type) const override;
  Status Update(const Context& ctx, const Folder& folder) override;
  // Inserts, or on a clash of account_id and full_path updates the existing row while keeping its
  // uidvalidity, uidnext, highest_modseq and visibility.
  Status Upsert(const Context& ctx, Folder& folder) override;
  Status UpdateVisibility(const Context& ctx, int64_t id, bool visible) override;
  Status UpdateFolderType(const Context& ctx, int64_t id, const std::string& folder_type) override;
  // Overwrites both counts and stamps updated_at; an id matching no folder is not an error.
  Status UpdateCounts(const Context& ctx, int64_t id, int message_count,
                      int unread_count) override;
  // Keys are folder types, and only visible folders of the known types are counted.
  Result<std::map<std::string, FolderTypeCounts>> CountByFolderType(
      const Context& ctx) const override;
  Status Delete(const Context& ctx, int64_t id) override;
  Status DeleteByAccount(const Context& ctx, int64_t account_id) override;

 private:
  Database& db_;
  // Shared with other owners; const stops the pointer from being reseated after construction.
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
