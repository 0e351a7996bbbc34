// Carries out the actions of filter rules on stored messages of one account, one action at a
// time, and keeps the caller's copy of the message in step so that later actions and rules see
// what earlier ones did. Folders it looks up are remembered for the runner's life (one run).
// Thread safety: one runner per run; not for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/models/filter_rule.h"
#include "backend/models/folder.h"
#include "backend/models/message.h"

namespace nimbra {

class FolderRepository;
class MessageRepository;

class FilterActionRunner {
 public:
  // The repositories and the logger outlive the runner. `account_id` is the rule's account,
  // whose junk and trash folders the moves use.
  FilterActionRunner(MessageRepository& messages, FolderRepository& folders, const Logger& logger,
                     int64_t account_id);

  // Changes the stored message and `message` as the action says. A move returns the
  // destination folder's path; other actions nullopt. An unknown type is logged and changes
  // nothing. Failures: "find junk folder: %w", "find trash folder: %w",
  // "invalid folder ID: %w", "get destination folder: %w", "invalid category: %w", or the
  // store's own error.
  Result<std::optional<std::string>> Run(const Context& ctx, const FilterAction& action,
                                         Message& message);

 private:
  Status SetFlags(const Context& ctx, Message& message, const FlagValues& flags);
  Result<std::optional<std::string>> MoveTo(const Context& ctx, Message& message,
                                            const Folder& folder);
  // The first of the account's folders (in list order) with that type.
  Result<Folder> FolderOfType(const Context& ctx, const std::string& type);
  Result<Folder> FolderByID(const Context& ctx, int64_t id);

  MessageRepository& messages_;
  FolderRepository& folders_;
  const Logger& logger_;
  const int64_t account_id_;
  std::optional<std::vector<Folder>> account_folders_;
  std::map<int64_t, Folder> folders_by_id_;
};

}  // namespace nimbra
