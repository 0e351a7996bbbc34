/*
 * Matches messages against Inbox split filter groups, picks a new message's split, applies sender
 * and domain overrides, and converts filter groups to and from their stored JSON. A group matches
 * only when all of its case-insensitive comparisons over sender, domain and subject hold.
 * DetermineSplitID walks an ordered rule list and falls back to a category tab. Parsing is
 * all-or-nothing: any malformed group or condition gives an empty result, while null and missing
 * members read as empty. The writers produce the form the readers accept, storing op under the key
 * "operator".
 */
#include "backend/services/inbox_split_rules.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

using json = nlohmann::json;

bool ContainsFold(std::string_view haystack, std::string_view needle) {
  // Both sides are lower-cased, so "News" is found in "NEWSLETTER"; an empty needle matches any
  // text.
  return AsciiLowercase(haystack).find(AsciiLowercase(needle)) != std::string::npos;
}

// "is" or "contains" on one text; nullopt for any other operator.
std::optional<bool> Compare(std::string_view op, std::string_view text, std::string_view value) {
  if (op == "is") return AsciiEqualFold(text, value);
  if (op == "contains") return ContainsFold(text, value);
  return std::nullopt;
}

std::string_view DomainAfterLastAt(std::string_view address) {
  size_t at = address.rfind('@');
  return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

// A string member; absent or null reads as "". nullopt when it holds anything else.
std::optional<std::string> StringMember(const json& object, const char* key) {
  auto it = object.find(key);
  // Absent and null both read as an empty string; a number or object instead makes the caller
  // reject the whole list.
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::vector<SplitFilterCondition>> ReadConditions(const json& list) {
  // A missing conditions member arrives here as null and means an empty group.
  if (list.is_null()) return std::vector<SplitFilterCondition>{};
  if (!list.is_array()) return std::nullopt;
  std::vector<SplitFilterCondition> conditions;
  for (const json& item : list) {
    if (item.is_null()) {
      // A null entry becomes a condition with empty field, op and value, which MatchesSplitFilter
      // never matches.
      conditions.emplace_back();
      continue;
    }
    if (!item.is_object()) return std::nullopt;
    auto field = StringMember(item, "field");
    auto op = StringMember(item, "operator");
    auto value = StringMember(item, "value");
    // One bad member rejects the whole list, not just this condition.
    if (!field || !op || !value) return std::nullopt;
    conditions.push_back({.field = *field, .op = *op, .value = *value});
  }
  return conditions;
}

json ConditionsJSON(const std::vector<SplitFilterCondition>& conditions) {
  json list = json::array();
  for (const auto& c : conditions) {
    list.push_back({{"field", c.field}, {"operator", c.op}, {"value", c.value}});
  }
  return list;
}

// The output is compact and keeps non-ASCII as is; invalid UTF-8 is replaced instead of making
// dump throw.
std::string Dump(const json& value) {
  // Text that came in as bytes of another charset must not make the write fail.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

bool MatchesSplitFilter(std::string_view sender_lower, std::string_view subject,
                        const std::vector<SplitFilterCondition>& conditions) {
  // An empty group would match every message; the stored-message update treats it as matching
  // nothing, and new mail must be sorted the same way.
  if (conditions.empty()) return false;
  for (const auto& condition : conditions) {
    std::string_view text;
    if (condition.field == "sender") {
      text = sender_lower;
    } else if (condition.field == "domain") {
      text = DomainAfterLastAt(sender_lower);
    } else if (condition.field == "subject") {
      text = subject;
    } else {
      // An unknown field fails the whole group, and so does an unknown operator below.
      return false;
    }
    std::optional<bool> holds = Compare(condition.op, text, condition.value);
    if (!holds || !*holds) return false;
  }
  return true;
}

int64_t DefaultSplitForCategory(int64_t category) {
  // Only category 0 maps to Important; 1, 2 and negative categories all land in Other.
  return category == 0 ? kImportantSplitID : kOtherSplitID;
}

int64_t DetermineSplitID(std::string_view sender_lower, std::string_view subject,
                         int64_t category, bool overridden, const SplitRuleMap& rules) {
  // When an override decided the category, the filters are skipped and the category tab is used
  // directly.
  if (!overridden) {
    for (const auto& rule : rules) {
      // The first match wins, so a split listed earlier beats a later split or a category filter
      // with overlapping conditions.
      if (MatchesSplitFilter(sender_lower, subject, rule.conditions)) return rule.split_id;
    }
  }
  return DefaultSplitForCategory(category);
}

CategoryDecision ApplySenderOverride(int64_t category, std::string_view sender_address,
                                     const SenderOverrideMaps& overrides) {
  // The address is lower-cased here, so callers may pass it in any case.
  const std::string sender = AsciiLowercase(sender_address);
  if (auto it = overrides.senders.find(sender); it != overrides.senders.end()) {
    return {.category = it->second, .overridden = true};
  }
  if (size_t at = sender.rfind('@'); at != std::string::npos) {
    if (auto it = overrides.domains.find(sender.substr(at + 1)); it != overrides.domains.end()) {
      return {.category = it->second, .overridden = true};
    }
  }
  return {.category = category, .overridden = false};
}

std::string NormalizeValue(std::string_view text) {
  // Only these six ASCII characters count as white space; all other bytes, non-ASCII spaces
  // included, are kept.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
                                   c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return AsciiLowercase(text);
}

SplitFilterCondition NormalizeFilter(const SplitFilterCondition& condition) {
  return {.field = NormalizeValue(condition.field),
          .op = NormalizeValue(condition.op),
          .value = NormalizeValue(condition.value)};
}

std::vector<SplitFilter> NormalizeFilters(const std::vector<SplitFilter>& groups) {
  std::vector<SplitFilter> out;
  for (const auto& group : groups) {
    // The emptiness check comes before normalising, so a group whose conditions normalise to empty
    // strings is still kept.
    if (group.conditions.empty()) continue;
    SplitFilter normalised;
    for (const auto& c : group.conditions) normalised.conditions.push_back(NormalizeFilter(c));
    out.push_back(std::move(normalised));
  }
  return out;
}

std::vector<SplitFilter> ParseFilters(std::string_view text) {
  // A shortcut for the common empty forms; any other text goes through the parser.
  if (text.empty() || text == "[]") return {};
  json parsed = json::parse(text, nullptr, false);
  // Invalid JSON or a top level that is not an array means no groups, never an error.
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<SplitFilter> groups;
  for (const json& group : parsed) {
    if (group.is_null()) {
      // A null group is kept as an empty group, so indices stay aligned with the stored array.
      groups.emplace_back();
      continue;
    }
    // A non-object group also discards the groups read so far.
    if (!group.is_object()) return {};
    auto it = group.find("conditions");
    // A missing member is passed as null, so ReadConditions reads it as an empty group.
    auto conditions = ReadConditions(it == group.end() ? json() : *it);
    if (!conditions) return {};
    groups.push_back({.conditions = std::move(*conditions)});
  }
  return groups;
}

std::vector<SplitFilterCondition> ParseConditions(std::string_view text) {
  if (text.empty()) return {};
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return {};
  // A non-array or malformed list falls back to no conditions.
  return ReadConditions(parsed).value_or(std::vector<SplitFilterCondition>{});
}

std::string FiltersToJSON(const std::vector<SplitFilter>& groups) {
  json list = json::array();
  // Empty groups are written too, as {"conditions":[]}, so a round trip through ParseFilters keeps
  // the group count.
  for (const auto& group : groups) list.push_back({{"conditions", ConditionsJSON(group.conditions)}});
  return Dump(list);
}

std::string ConditionsToJSON(const std::vector<SplitFilterCondition>& conditions) {
  return Dump(ConditionsJSON(conditions));
}

}  // namespace nimbra
