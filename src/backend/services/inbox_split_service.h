// The Inbox tabs and what fills them: sender overrides, user splits with their filter groups,
// category filters for the two fixed tabs ("Important" 0, "Other" -1), moving the stored
// messages when the rules change, per-tab counts, and the rule map synchronisation sorts new
// mail with. Splits, filters and overrides apply to all accounts and folders.
// Failures read "<action>: <cause>"; validation failures are plain sentences. Moving stored
// messages after a rule change is a secondary effect: its failure is logged, never returned.
// Thread safety: holds no state of its own; any number of threads may call it at once. Every
// multi-row move is a single statement, so a concurrent sync leaves each message with either
// its old or its new split.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/organise_dto.h"
#include "backend/models/sender_override.h"
#include "backend/services/inbox_split_rules.h"

namespace nimbra {

class CategoryFilterRepository;
class InboxSplitRepository;
class MessageRepository;
class SenderOverrideRepository;

class InboxSplitService {
 public:
  // The repositories are owned by App and outlive this.
  InboxSplitService(InboxSplitRepository& splits, MessageRepository& messages,
                    SenderOverrideRepository& overrides, CategoryFilterRepository& category_filters,
                    std::shared_ptr<Logger> logger);

  // --- Sender overrides ---
  // Stores the override (value lower-cased and trimmed; type "sender" or "domain"). With target
  // 0 it first drops from every split the filter groups naming this sender (or domain) with
  // "is". Then moves every stored message of the sender or domain to "Important" (target 0) or
  // "Other" (any other target); categories stay.
  Status SetSenderOverride(const Context& ctx, std::string_view value,
                           std::string_view override_type, int64_t target_category);
  // Deletes the override; an absent one is no error. Stored messages stay where they are.
  Status RemoveSenderOverride(const Context& ctx, std::string_view value,
                              std::string_view override_type);
  // By type, then value.
  Result<std::vector<SenderOverrideDTO>> ListSenderOverrides(const Context& ctx) const;
  Result<SenderOverrideMaps> GetOverrideMaps(const Context& ctx) const;

  // --- Splits ---
  Result<std::vector<InboxSplitDTO>> ListSplits(const Context& ctx) const;
  Result<InboxSplitDTO> GetSplit(const Context& ctx, int64_t split_id) const;
  // Appends a split after the others and moves the stored messages its groups match into it
  // (out of any tab, overrides not consulted). Groups are normalised; empty ones are dropped.
  Result<InboxSplitDTO> CreateSplit(const Context& ctx, const CreateInboxSplitRequest& request);
  // Renames and/or changes icon and color; filters and position stay.
  Result<InboxSplitDTO> UpdateSplit(const Context& ctx, int64_t split_id,
                                    const UpdateSplitInfoRequest& request);
  // Sends the split's messages back to "Important" (category 0) or "Other", then deletes it.
  // The fixed tabs (ids 0 and below) cannot be deleted (not found).
  Status DeleteSplit(const Context& ctx, int64_t split_id);
  // The split at index i gets position i, all in one transaction; others keep theirs.
  Status ReorderSplits(const Context& ctx, const std::vector<int64_t>& split_ids);

  // --- Filter groups ---
  // Validates, appends the normalised group to the split and moves the matching stored mail in.
  Status AddFilterToSplit(const Context& ctx, int64_t split_id,
                          const std::vector<SplitFilterCondition>& conditions);
  // Validates and stores a category filter for "Important" (0) or "Other" (1), then moves the
  // matching stored mail there.
  Status AddFilterToCategory(const Context& ctx,
                             const std::vector<SplitFilterCondition>& conditions,
                             int64_t target_category);
  // Removes the group at `index` (0-based); every stored message it matches, in whatever split,
  // goes back to "Important" or "Other" by its category.
  Status RemoveFilterFromSplit(const Context& ctx, int64_t split_id, int64_t index);

  // --- Counts and rules ---
  // "Important", every split in list order, then "Other"; snoozed messages are not counted.
  Result<std::vector<SplitTabCountDTO>> GetSplitTabCounts(const Context& ctx,
                                                          int64_t folder_id) const;
  // The same over every visible folder of the type in all accounts.
  Result<std::vector<SplitTabCountDTO>> GetSplitTabCountsByFolderType(
      const Context& ctx, const std::string& folder_type) const;
  // Split groups in list order, then category filters in id order. Category filters that cannot
  // be read are logged and left out.
  Result<SplitRuleMap> BuildSplitRuleMap(const Context& ctx) const;

 private:
  template <typename CountTotal, typename CountUnread>
  Result<std::vector<SplitTabCountDTO>> CountTabs(const Context& ctx, CountTotal total,
                                                  CountUnread unread) const;

  InboxSplitRepository& splits_;
  MessageRepository& messages_;
  SenderOverrideRepository& overrides_;
  CategoryFilterRepository& category_filters_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
