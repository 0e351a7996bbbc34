// The rules that put a message into an Inbox tab, as pure functions: matching a filter group,
// choosing the split of a new message, applying sender overrides, and reading and writing the
// stored filter JSON. Synchronisation calls these for every new message, so they touch neither
// the database nor the network.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/models/inbox_split.h"
#include "backend/models/message.h"
#include "backend/models/sender_override.h"

namespace nimbra {

// The "Important" and "Other" tabs; user splits use their positive ids.
inline constexpr int64_t kImportantSplitID = 0;
inline constexpr int64_t kOtherSplitID = -1;

// One filter group and the split it sends mail to.
struct SplitFilterWithID {
  int64_t split_id = 0;
  std::vector<SplitFilterCondition> conditions{};
};

// Groups in the order they are tried: the user splits' groups in list order, then the category
// filters in id order.
using SplitRuleMap = std::vector<SplitFilterWithID>;

// The category of a new message after the sender overrides.
struct CategoryDecision {
  int64_t category = 0;
  bool overridden = false;  // an override decided; split filters are not consulted
};

// True when the message satisfies every condition of the group. `sender_lower` is the sender
// address, already lower-cased. Fields: "sender" (the address), "domain" (after its last at
// sign; empty without one), "subject"; operators "is" (equal) and "contains" (substring), both
// ignoring case. A condition with any other field or operator, or an empty group, matches
// nothing.
bool MatchesSplitFilter(std::string_view sender_lower, std::string_view subject,
                        const std::vector<SplitFilterCondition>& conditions);

// The split of a new message: unless overridden, the split of the first group in `rules` that
// matches; otherwise, or when none matches, 0 ("Important") for category 0 and -1 ("Other") for
// any other category.
int64_t DetermineSplitID(std::string_view sender_lower, std::string_view subject,
                         int64_t category, bool overridden, const SplitRuleMap& rules);

// The fixed tab of a category: 0 for category 0, -1 for any other.
int64_t DefaultSplitForCategory(int64_t category);

// Looks the lower-cased sender address up in the "sender" overrides, then the part after its
// last at sign in the "domain" overrides; a hit replaces the category and marks the decision
// overridden. A domain override does not reach sub-domains.
CategoryDecision ApplySenderOverride(int64_t category, std::string_view sender_address,
                                     const SenderOverrideMaps& overrides);

// ASCII lower case with surrounding white space removed: the stored form of override values
// and filter conditions.
std::string NormalizeValue(std::string_view text);

// The condition with field, operator and value each lower-cased and trimmed.
SplitFilterCondition NormalizeFilter(const SplitFilterCondition& condition);
// Every condition normalised; groups without conditions dropped.
std::vector<SplitFilter> NormalizeFilters(const std::vector<SplitFilter>& groups);

// The groups stored in a split's `filters` column. Empty text, "[]", or text that is not an
// array of groups of string conditions gives no groups; a missing or null member reads as empty.
std::vector<SplitFilter> ParseFilters(std::string_view text);
// One group stored as a category filter's `conditions` column (an array of conditions); text
// that is not such an array gives no conditions.
std::vector<SplitFilterCondition> ParseConditions(std::string_view text);

// The stored JSON forms of the two above.
std::string FiltersToJSON(const std::vector<SplitFilter>& groups);
std::string ConditionsToJSON(const std::vector<SplitFilterCondition>& conditions);

}  // namespace nimbra
