/*
 * Manages Inbox splits, their filter groups, category filters and sender overrides, and keeps
 * stored messages in step with each rule change. Each changing method first writes the rule
 * through its repository, then asks the message repository for a batch move that matches it.
 * SetSenderOverride returns a failed move as an error; every other method only logs it. Groups
 * added through AddFilterToSplit and AddFilterToCategory are checked on the exact input,
 * normalised, and stored as JSON text that ParseFilters reads back. BuildSplitRuleMap turns the
 * stored splits and category filters into the ordered rule list for DetermineSplitID.
 */
#include "backend/services/inbox_split_service.h"

#include <algorithm>

#include <fmt/format.h>

#include "backend/core/ascii.h"
#include "backend/core/excerpt.h"
#include "backend/core/invalid_argument.h"
#include "backend/repository/category_filter_repository.h"
#include "backend/repository/errors.h"
#include "backend/repository/inbox_split_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/repository/sender_override_repository.h"

namespace nimbra {
namespace {

// Stored filter JSON that fails to parse shows as a split with no groups, not as an error.
InboxSplitDTO ToDTO(const InboxSplit& split) {
  return InboxSplitDTO{.id = split.id,
                       .name = split.name,
                       .position = split.position,
                       .filters = ParseFilters(split.filters),
                       .icon = split.icon,
                       .color = split.color,
                       .created_at = split.created_at,
                       .updated_at = split.updated_at};
}

// Checked on the conditions exactly as given: "Sender" is refused, not quietly lower-cased.
Status ValidateGroup(const std::vector<SplitFilterCondition>& conditions) {
  // An empty group is refused because MatchesSplitFilter would treat it as matching nothing.
  if (conditions.empty()) return Fail(InvalidArgument("at least one condition is required"));
  for (const auto& c : conditions) {
    // The comparisons are exact: a field or operator in another case, or with surrounding spaces,
    // is refused even though NormalizeGroup would turn it into a valid one.
    if (c.field != "sender" && c.field != "domain" && c.field != "subject") {
      return Fail(InvalidArgument(fmt::format("invalid condition field: {}", Excerpt(c.field))));
    }
    if (c.op != "is" && c.op != "contains") {
      return Fail(InvalidArgument(fmt::format("invalid condition operator: {}", Excerpt(c.op))));
    }
    // A value of only white space is refused, since normalising would leave it empty.
    if (AsciiTrim(c.value).empty()) return Fail(InvalidArgument("condition value is required"));
  }
  return {};
}

std::vector<SplitFilterCondition> NormalizeGroup(
    const std::vector<SplitFilterCondition>& conditions) {
  std::vector<SplitFilterCondition> out;
  out.reserve(conditions.size());
  // Unlike NormalizeFilters, this works on one group and drops nothing.
  for (const auto& c : conditions) out.push_back(NormalizeFilter(c));
  return out;
}

// True when the group names exactly this sender (or domain) with "is".
bool NamesOverride(const SplitFilter& group, std::string_view type, std::string_view value) {
  // This compares against normalised stored values, and only "is" conditions count, so a group
  // using "contains" on the same address stays. A single naming condition removes the whole group,
  // its other conditions included.
  return std::any_of(group.conditions.begin(), group.conditions.end(), [&](const auto& c) {
    return c.field == type && c.op == "is" && c.value == value;
  });
}

}  // namespace

InboxSplitService::InboxSplitService(InboxSplitRepository& splits, MessageRepository& messages,
                                     SenderOverrideRepository& overrides,
                                     CategoryFilterRepository& category_filters,
                                     std::shared_ptr<Logger> logger)
    : splits_(splits),
      messages_(messages),
      overrides_(overrides),
      category_filters_(category_filters),
      logger_(std::move(logger)) {}

// --- Sender overrides ---

Status InboxSplitService::SetSenderOverride(const Context& ctx, std::string_view value,
                                            std::string_view override_type,
                                            int64_t target_category) {
  const std::string normalised = NormalizeValue(value);
  if (normalised.empty()) return Fail(InvalidArgument("override value is required"));
  if (override_type != kOverrideTypeSender && override_type != kOverrideTypeDomain) {
    return Fail(InvalidArgument("override type must be 'sender' or 'domain'"));
  }
  const std::string type(override_type);

  // A split group that names the sender would pull its new mail out of "Important" again.
  if (target_category == 0) {
    // This cleanup runs before the override is stored; a failing split write is logged and the
    // loop moves on, so that split keeps the group.
    auto splits = splits_.ListAll(ctx);
    if (!splits) return FailWrap("list splits for override cleanup", splits.error());
    for (InboxSplit& split : *splits) {
      std::vector<SplitFilter> groups = ParseFilters(split.filters);
      const size_t before = groups.size();
      std::erase_if(groups, [&](const SplitFilter& g) { return NamesOverride(g, type, normalised); });
      // Splits without a naming group are not rewritten.
      if (groups.size() == before) continue;
      split.filters = FiltersToJSON(groups);
      if (auto written = splits_.Update(ctx, split); !written) {
        logger_->Warn("update split filters during override",
                      {{"error", written.error()}, {"splitId", split.id}});
      }
    }
  }

  // The override is stored only after the cleanup, so if this write fails the groups already
  // removed stay removed.
  SenderOverride row{.value = normalised, .override_type = type, .target_category = target_category};
  if (auto stored = overrides_.Upsert(ctx, row); !stored) {
    return FailWrap("upsert sender override", stored.error());
  }

  // Category 0 moves matching stored messages to Important; any other category moves them to
  // Other.
  const int64_t target_split = DefaultSplitForCategory(target_category);
  auto moved = messages_.UpdateSplitIDBySender(ctx, type, normalised, target_split);
  // Unlike the other batch moves in this service, this failure is returned, and the override is
  // already stored when it happens.
  if (!moved) return FailWrap("batch update messages for override", moved.error());
  logger_->Info("sender override set", {{"value", normalised},
                                        {"type", type},
                                        {"targetCategory", target_category},
                                        {"targetSplitID", target_split},
                                        {"messagesUpdated", *moved}});
  return {};
}

Status InboxSplitService::RemoveSenderOverride(const Context& ctx, std::string_view value,
                                               std::string_view override_type) {
  const std::string normalised = NormalizeValue(value);
  if (normalised.empty()) return Fail(InvalidArgument("override value is required"));
  // The type is passed on unchecked here, unlike in SetSenderOverride; no messages are moved, so
  // stored mail keeps the split the override gave it.
  const std::string type(override_type);
  NIMBRA_TRY(overrides_.Delete(ctx, normalised, type));
  logger_->Info("sender override removed", {{"value", normalised}, {"type", type}});
  return {};
}

Result<std::vector<SenderOverrideDTO>> InboxSplitService::ListSenderOverrides(
    const Context& ctx) const {
  // Repository errors pass through here without the context FailWrap adds in the split methods.
  NIMBRA_ASSIGN_OR_RETURN(auto rows, overrides_.ListAll(ctx));
  std::vector<SenderOverrideDTO> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    out.push_back({.id = row.id,
                   .value = row.value,
                   .override_type = row.override_type,
                   .target_category = row.target_category,
                   .created_at = row.created_at});
  }
  return out;
}

Result<SenderOverrideMaps> InboxSplitService::GetOverrideMaps(const Context& ctx) const {
  return overrides_.GetOverrideMaps(ctx);
}

// --- Splits ---

Result<std::vector<InboxSplitDTO>> InboxSplitService::ListSplits(const Context& ctx) const {
  auto splits = splits_.ListAll(ctx);
  if (!splits) return FailWrap("list splits", splits.error());
  std::vector<InboxSplitDTO> out;
  out.reserve(splits->size());
  for (const auto& split : *splits) out.push_back(ToDTO(split));
  return out;
}

// A missing id surfaces as the repository's error with "get split" added as context.
Result<InboxSplitDTO> InboxSplitService::GetSplit(const Context& ctx, int64_t split_id) const {
  auto split = splits_.GetByID(ctx, split_id);
  if (!split) return FailWrap("get split", split.error());
  return ToDTO(*split);
}

Result<InboxSplitDTO> InboxSplitService::CreateSplit(const Context& ctx,
                                                     const CreateInboxSplitRequest& request) {
  // Only the name is trimmed; icon and color are stored as given.
  const std::string name(AsciiTrim(request.name));
  if (name.empty()) return Fail(InvalidArgument("split name is required"));

  auto existing = splits_.ListAll(ctx);
  if (!existing) return FailWrap("list existing splits", existing.error());
  // A new split goes after the largest position. Example: positions 1 and 2.5 give 3.5; no splits,
  // or none above 0, give 1.
  double largest = 0;
  for (const auto& split : *existing) largest = std::max(largest, split.position);

  // Request groups are normalised and empty groups dropped before being stored.
  const std::vector<SplitFilter> groups = NormalizeFilters(request.filters);
  InboxSplit split{.name = name,
                   .position = largest > 0 ? largest + 1 : 1,
                   .filters = FiltersToJSON(groups),
                   .icon = request.icon,
                   .color = request.color};
  if (auto created = splits_.Create(ctx, split); !created) {
    return FailWrap("create split", created.error());
  }

  // Each group moves its matching stored messages into the new split; a failed move is only
  // logged, and the split stays created.
  for (const auto& group : groups) {
    if (auto moved = messages_.UpdateSplitIDByFilter(ctx, group.conditions, split.id); !moved) {
      logger_->Warn("batch update filter on create split",
                    {{"error", moved.error()}, {"splitId", split.id}});
    }
  }
  logger_->Info("inbox split created", {{"id", split.id}, {"name", split.name}});
  return ToDTO(split);
}

Result<InboxSplitDTO> InboxSplitService::UpdateSplit(const Context& ctx, int64_t split_id,
                                                     const UpdateSplitInfoRequest& request) {
  auto split = splits_.GetByID(ctx, split_id);
  if (!split) return FailWrap("get split for update", split.error());
  // Only the fields present in the request change; filters and position stay as stored.
  if (request.name) {
    std::string name(AsciiTrim(*request.name));
    if (name.empty()) return Fail(InvalidArgument("split name cannot be empty"));
    split->name = std::move(name);
  }
  if (request.icon) split->icon = *request.icon;
  if (request.color) split->color = *request.color;
  if (auto written = splits_.Update(ctx, *split); !written) {
    return FailWrap("update split", written.error());
  }
  return ToDTO(*split);
}

// Ids of 0 or below are refused as not found. For other ids, the messages are reassigned by
// category first, and the deletion goes ahead even when that reassignment fails.
Status InboxSplitService::DeleteSplit(const Context& ctx, int64_t split_id) {
  // 0 and -1 are the fixed tabs: "reassigning" them would undo every override to "Important"
  // or "Other" in one statement.
  if (split_id <= 0) return FailWrap("delete split", Error(ErrNotFound));
  // Messages are moved before the row is deleted, so the split still exists while they are
  // reassigned.
  if (auto moved = messages_.ReassignSplitByCategory(ctx, split_id); !moved) {
    logger_->Warn("reassign split messages on delete",
                  {{"error", moved.error()}, {"splitId", split_id}});
  } else if (*moved > 0) {
    logger_->Info("reassigned messages on split delete",
                  {{"splitId", split_id}, {"count", *moved}});
  }
  if (auto deleted = splits_.Delete(ctx, split_id); !deleted) {
    return FailWrap("delete split", deleted.error());
  }
  logger_->Info("inbox split deleted", {{"id", split_id}});
  return {};
}

Status InboxSplitService::ReorderSplits(const Context& ctx, const std::vector<int64_t>& split_ids) {
  // An empty list changes nothing and never reaches the repository.
  if (split_ids.empty()) return {};
  return splits_.Reorder(ctx, split_ids);
}

// --- Filter groups ---

Status InboxSplitService::AddFilterToSplit(const Context& ctx, int64_t split_id,
                                           const std::vector<SplitFilterCondition>& conditions) {
  // Validation runs before the split is read, so bad input fails without touching storage.
  NIMBRA_TRY(ValidateGroup(conditions));
  auto split = splits_.GetByID(ctx, split_id);
  if (!split) return FailWrap("get split", split.error());

  const std::vector<SplitFilterCondition> group = NormalizeGroup(conditions);
  std::vector<SplitFilter> groups = ParseFilters(split->filters);
  // The new group is appended, so it is tried last among this split's groups.
  groups.push_back({.conditions = group});
  split->filters = FiltersToJSON(groups);
  if (auto written = splits_.Update(ctx, *split); !written) {
    return FailWrap("update split filters", written.error());
  }

  int64_t moved_count = 0;
  // Only messages matching the new group move; the split row already holds the group even if this
  // move fails.
  if (auto moved = messages_.UpdateSplitIDByFilter(ctx, group, split_id); !moved) {
    logger_->Warn("batch update filter on add to split",
                  {{"error", moved.error()}, {"splitId", split_id}});
  } else {
    moved_count = *moved;
  }
  logger_->Info(
      "filter added to split",
      {{"splitId", split_id}, {"conditions", group.size()}, {"messagesUpdated", moved_count}});
  return {};
}

Status InboxSplitService::AddFilterToCategory(const Context& ctx,
                                              const std::vector<SplitFilterCondition>& conditions,
                                              int64_t target_category) {
  NIMBRA_TRY(ValidateGroup(conditions));
  // Only 0 and 1 are accepted here, while SetSenderOverride takes any category value.
  if (target_category != 0 && target_category != 1) {
    return Fail(InvalidArgument("targetCategory must be 0 (important) or 1 (other)"));
  }
  const int64_t target_split = target_category == 0 ? kImportantSplitID : kOtherSplitID;
  const std::vector<SplitFilterCondition> group = NormalizeGroup(conditions);
  // Kept as its own row; BuildSplitRuleMap tries these after every user-split group.
  CategoryFilter filter{.target_split_id = target_split, .conditions = ConditionsToJSON(group)};
  if (auto created = category_filters_.Create(ctx, filter); !created) {
    return FailWrap("create category filter", created.error());
  }

  int64_t moved_count = 0;
  if (auto moved = messages_.UpdateSplitIDByFilter(ctx, group, target_split); !moved) {
    logger_->Warn("batch update filter on add to category",
                  {{"error", moved.error()}, {"targetSplitID", target_split}});
  } else {
    moved_count = *moved;
  }
  logger_->Info("filter added to category", {{"targetSplitID", target_split},
                                             {"filterID", filter.id},
                                             {"conditions", group.size()},
                                             {"messagesUpdated", moved_count}});
  return {};
}

Status InboxSplitService::RemoveFilterFromSplit(const Context& ctx, int64_t split_id,
                                                int64_t index) {
  auto split = splits_.GetByID(ctx, split_id);
  if (!split) return FailWrap("get split", split.error());
  std::vector<SplitFilter> groups = ParseFilters(split->filters);
  // The index counts the groups exactly as ParseFilters returns them, null entries included.
  // Example: with 3 groups, index 3 is refused, and that error is not an InvalidArgument.
  if (index < 0 || index >= static_cast<int64_t>(groups.size())) {
    return Fail(
        fmt::format("filter index {} out of range (have {} filters)", index, groups.size()));
  }
  // The group is copied before the erase, since the erase invalidates references into the vector.
  const SplitFilter removed = groups[static_cast<size_t>(index)];
  groups.erase(groups.begin() + index);
  split->filters = FiltersToJSON(groups);
  if (auto written = splits_.Update(ctx, *split); !written) {
    return FailWrap("update split filters", written.error());
  }

  // Messages matching the removed conditions are reassigned by category; a failure is logged after
  // the split has already lost the group.
  if (auto moved = messages_.ReassignFilterByCategory(ctx, removed.conditions); !moved) {
    logger_->Warn("reclassify messages on filter removal",
                  {{"error", moved.error()}, {"splitId", split_id}});
  }
  return {};
}

// --- Counts and rules ---

template <typename CountTotal, typename CountUnread>
Result<std::vector<SplitTabCountDTO>> InboxSplitService::CountTabs(const Context& ctx,
                                                                   CountTotal total,
                                                                   CountUnread unread) const {
  // The splits are listed first, so a failure here returns before any count query.
  auto splits = splits_.ListAll(ctx);
  if (!splits) return FailWrap("list splits for counts", splits.error());

  std::vector<SplitTabCountDTO> counts;
  // Two extra slots for Important and Other.
  counts.reserve(splits->size() + 2);
  auto count = [&](int64_t split_id, const std::string& label) -> Status {
    auto all = total(split_id);
    if (!all) return FailWrap(fmt::format("count {} total", label), all.error());
    auto unseen = unread(split_id);
    if (!unseen) return FailWrap(fmt::format("count {} unread", label), unseen.error());
    counts.push_back({.split_id = split_id, .unread_count = *unseen, .total_count = *all});
    return {};
  };
  // Tabs come in the order Important, user splits in list order, then Other; the first failing
  // count aborts the whole result.
  NIMBRA_TRY(count(kImportantSplitID, "important"));
  for (const auto& split : *splits) NIMBRA_TRY(count(split.id, fmt::format("split {}", split.id)));
  NIMBRA_TRY(count(kOtherSplitID, "other"));
  return counts;
}

Result<std::vector<SplitTabCountDTO>> InboxSplitService::GetSplitTabCounts(
    const Context& ctx, int64_t folder_id) const {
  return CountTabs(
      ctx,
      [&](int64_t split_id) {
        // A default MessageFilter makes the total count every message of the folder and split.
        return messages_.CountByFolderSplit(ctx, folder_id, split_id, MessageFilter{});
      },
      [&](int64_t split_id) {
        return messages_.CountUnreadByFolderSplit(ctx, folder_id, split_id);
      });
}

Result<std::vector<SplitTabCountDTO>> InboxSplitService::GetSplitTabCountsByFolderType(
    const Context& ctx, const std::string& folder_type) const {
  return CountTabs(
      ctx,
      [&](int64_t split_id) {
        return messages_.CountByFolderTypeSplit(ctx, folder_type, split_id, MessageFilter{});
      },
      [&](int64_t split_id) {
        return messages_.CountUnreadByFolderTypeSplit(ctx, folder_type, split_id);
      });
}

Result<SplitRuleMap> InboxSplitService::BuildSplitRuleMap(const Context& ctx) const {
  auto splits = splits_.ListAll(ctx);
  if (!splits) return FailWrap("list splits for rule map", splits.error());
  SplitRuleMap rules;
  for (const auto& split : *splits) {
    for (auto& group : ParseFilters(split.filters)) {
      // Empty groups, including null entries kept by ParseFilters, never match, so they are left
      // out.
      if (group.conditions.empty()) continue;
      rules.push_back({.split_id = split.id, .conditions = std::move(group.conditions)});
    }
  }

  auto filters = category_filters_.ListAll(ctx);
  if (!filters) {
    // Without them mail still lands in a tab by category; a sync must not fail for this.
    logger_->Warn("load category filters for rule map", {{"error", filters.error()}});
    // The user-split rules alone are returned.
    return rules;
  }
  for (const auto& filter : *filters) {
    auto conditions = ParseConditions(filter.conditions);
    // Rows whose conditions are empty or fail to parse are skipped.
    if (conditions.empty()) continue;
    // The row's stored target split is used as is; rows made through AddFilterToCategory hold 0 or
    // -1.
    rules.push_back({.split_id = filter.target_split_id, .conditions = std::move(conditions)});
  }
  return rules;
}

}  // namespace nimbra
