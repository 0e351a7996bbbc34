// The mail folders of every account, as the local store knows them.
// Failures read "<operation>: <cause>"; ErrNotFound comes back unwrapped.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/models/folder.h"

namespace nimbra {

// Totals over the visible folders of one role, across all accounts.
struct FolderTypeCounts {
  int64_t message_count = 0;
  int64_t unread_count = 0;
};

class FolderRepository {
 public:
  virtual ~FolderRepository() = default;

  // Inserts the folder and sets folder.id. Empty fields whose column has a default get it
  // (is_visible false stores a visible folder, an empty folder_type stores "normal").
  // An existing (account, full path) fails with "folder already exists at path %q: %w".
  // REQUIRES: the account exists.
  virtual Status Create(const Context& ctx, Folder& folder) = 0;
  // ErrNotFound when there is no such row.
  virtual Result<Folder> GetByID(const Context& ctx, int64_t id) const = 0;
  // The account's folder with exactly this full path; ErrNotFound when there is none.
  virtual Result<Folder> GetByAccountAndPath(const Context& ctx, int64_t account_id,
                                             const std::string& full_path) const = 0;
  // The account's folders by sort_order, then name.
  virtual Result<std::vector<Folder>> ListByAccount(const Context& ctx, int64_t account_id) const = 0;
  // The account's visible folders, in the same order.
  virtual Result<std::vector<Folder>> ListVisibleByAccount(const Context& ctx,
                                                           int64_t account_id) const = 0;
  // The visible folders of every account with this folder_type; any order.
  virtual Result<std::vector<Folder>> ListVisibleByType(const Context& ctx,
                                                        const std::string& folder_type) const = 0;
  // Writes every column of the row with folder.id, empty values included; ErrNotFound when
  // there is no such row.
  virtual Status Update(const Context& ctx, const Folder& folder) = 0;
  // Inserts the folder or, when the account has one at that full path, replaces its name, type,
  // parent, counts, sort order and updated_at, keeping its id, uidvalidity, uidnext,
  // highest_modseq, visibility and created_at (message sync compares the stored uidvalidity
  // with the server's). Sets folder.id to the row's id either way.
  virtual Status Upsert(const Context& ctx, Folder& folder) = 0;
  // Sets is_visible and stamps updated_at; ErrNotFound when there is no such row.
  virtual Status UpdateVisibility(const Context& ctx, int64_t id, bool visible) = 0;
  // Sets folder_type and stamps updated_at; ErrNotFound when there is no such row.
  virtual Status UpdateFolderType(const Context& ctx, int64_t id,
                                  const std::string& folder_type) = 0;
  // Sets both counts and stamps updated_at; an unknown id changes nothing and is no error.
  virtual Status UpdateCounts(const Context& ctx, int64_t id, int message_count,
                              int unread_count) = 0;
  // Message and unread totals of the visible inbox, sent, drafts, trash, junk and archive
  // folders of all accounts, by folder type; a type without such folders is absent.
  virtual Result<std::map<std::string, FolderTypeCounts>> CountByFolderType(
      const Context& ctx) const = 0;
  // Deletes the folder and its messages; ErrNotFound when there was no such row.
  virtual Status Delete(const Context& ctx, int64_t id) = 0;
  virtual Status DeleteByAccount(const Context& ctx, int64_t account_id) = 0;
};

}  // namespace nimbra
