// The user's filter rules: keeping them, running them on new mail for the sync engine, running
// one over the stored mail, previewing matches, and pre-filling new rules.
// Thread safety: holds no state of its own; may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/filter_dto.h"
#include "backend/models/message.h"

namespace nimbra {

class FilterRuleRepository;
class FolderRepository;
class MessageRepository;

// A message that a rule moved locally and whose server copy must follow.
struct ServerMoveAction {
  int64_t message_id = 0;
  uint32_t uid = 0;                   // in the source folder
  std::string src_folder_path{};      // the folder being synchronised
  std::string dst_folder_path{};
};

struct FilterRunResult {
  int matched = 0;  // messages on which at least one rule fired
  std::vector<ServerMoveAction> moves{};
};

class FilterService {
 public:
  // Every collaborator is owned by App and outlives this.
  FilterService(FilterRuleRepository& rules, MessageRepository& messages,
                FolderRepository& folders, std::shared_ptr<Logger> logger);

  // Needs one condition and one action ("at least one condition is required", "at least one
  // action is required"); the rule starts enabled, "all" and "incoming" fill empty fields.
  Result<FilterRuleDTO> CreateRule(const Context& ctx, const CreateFilterRuleRequest& request);
  // "get filter rule: %w" (ErrNotFound kept).
  Result<FilterRuleDTO> GetRule(const Context& ctx, int64_t id) const;
  // The account's rules in run order.
  Result<std::vector<FilterRuleDTO>> ListRules(const Context& ctx, int64_t account_id) const;
  // Replaces the fields the request carries, without the checks of CreateRule.
  Result<FilterRuleDTO> UpdateRule(const Context& ctx, int64_t id,
                                   const UpdateFilterRuleRequest& request);
  Status DeleteRule(const Context& ctx, int64_t id);
  // The rule at index i gets sort_order i, all or nothing.
  Status ReorderRules(const Context& ctx, const std::vector<int64_t>& rule_ids);
  Status ToggleRule(const Context& ctx, int64_t id, bool enabled);

  // Runs the account's enabled rules over messages just stored from `folder_path`, in order.
  // The actions change the store and the records in `new_messages` alike. Returns how many
  // messages a rule fired on, and the moves the server must make (only for messages with a
  // UID above 0 whose actions all succeeded). Rules that do not parse and failing actions are
  // logged and skipped; only "list enabled rules: %w" fails the run.
  Result<FilterRunResult> ApplyRulesToNewMessages(const Context& ctx, int64_t account_id,
                                                  std::string_view folder_path,
                                                  std::vector<Message>& new_messages);
  // Runs one rule (enabled or not) over up to 10,000 non-snoozed messages of each folder of
  // its account, locally only; refreshes the folder counts when something changed.
  Result<ApplyFilterResult> ApplyRuleToExisting(const Context& ctx, int64_t rule_id);
  // How many of the same messages the request's conditions and exceptions would fire on.
  Result<FilterPreviewResult> PreviewMatches(const Context& ctx,
                                             const FilterPreviewRequest& request) const;
  // A rule for mail like this message (nothing is stored); "get message: %w".
  Result<CreateFilterRuleRequest> PrePopulateFromMessage(const Context& ctx,
                                                         int64_t message_id) const;
  // A rule for subjects containing the search text.
  CreateFilterRuleRequest PrePopulateFromSearch(std::string_view search_text,
                                                int64_t account_id) const;

  // Messages read per folder by ApplyRuleToExisting and PreviewMatches.
  static constexpr int kExistingMessagesPerFolder = 10000;

 private:
  // Calls fn(message) for the first kExistingMessagesPerFolder non-snoozed messages of every
  // folder of the account; an unreadable folder is logged and skipped. "list folders: %w".
  template <typename Fn>
  Status ForEachStoredMessage(const Context& ctx, int64_t account_id, Fn&& fn) const;
  Status RecountFolders(const Context& ctx, int64_t account_id);

  FilterRuleRepository& rules_;
  MessageRepository& messages_;
  FolderRepository& folders_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
