// Folder discovery: brings the list of an account's folders in the store in line with the
// server's, with roles, order and visibility, and reports each folder's synchronisation state
// before and after so that unchanged folders can be skipped.
// Thread safety: holds no state of its own; one discovery per call.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra {

class FolderRepository;
class MessageRepository;

// UIDNEXT and HIGHESTMODSEQ of one folder.
struct FolderSyncState {
  int64_t uid_next = 0;
  int64_t highest_mod_seq = 0;
};

// Keyed by full path.
using FolderStateMap = std::map<std::string, FolderSyncState>;

struct DiscoveryResult {
  FolderStateMap stored{};   // as the store held them before this discovery
  FolderStateMap current{};  // as the server reports them now
};

// True when both maps hold the folder with equal, positive UIDNEXT and HIGHESTMODSEQ: nothing
// can have changed in it. A server without CONDSTORE reports no mod-seq, so never then.
bool FolderUnchanged(const DiscoveryResult& states, const std::string& full_path);

class FolderDiscovery {
 public:
  // All references are owned by the caller and outlive this.
  FolderDiscovery(FolderRepository& folders, MessageRepository& messages, const Logger& logger);

  // Lists the server's folders and upserts each (internal ones left out) with its detected role
  // and sort order; hides new unsubscribed "normal" folders; on an account's first discovery
  // hides duplicate system folders; removes local folders (and their messages) that the server
  // no longer lists or that are internal. Fails with "list folders: ...", "list existing
  // folders: ..." or "list local folders: ..."; a single folder's failure is only logged.
  Result<DiscoveryResult> Run(const Context& ctx, int64_t account_id, MailClient& client);

 private:
  void HideFolder(const Context& ctx, int64_t account_id, const std::string& full_path);
  void HideDuplicates(const Context& ctx, int64_t account_id,
                      const std::vector<FolderInfo>& server_folders);
  Status RemoveVanished(const Context& ctx, int64_t account_id,
                        const std::set<std::string>& server_paths);

  FolderRepository& folders_;
  MessageRepository& messages_;
  const Logger& logger_;
};

}  // namespace nimbra
