// Deciding whether a message meets a list of filter conditions.
//
// A condition compares one field of the message with the condition's value:
//   "from"          sender address and display name ("ann@x.org Ann"; the address alone when
//                   there is no name, so that "equals" the address works for such mail)
//   "sender"        sender address
//   "subject"       subject
//   "to", "cc", "bcc"  each recipient of that list, shown as "from" is
//   "any_recipient" all three lists together
//   "date"          "equals", "less_than", "greater_than" a day written YYYY-MM-DD (UTC)
//   "size"          "equals", "not_equals", "less_than", "greater_than" a number of bytes
//   "category"      "equals", "not_equals" a category number
//   "has_attachments"  "is_true", or anything else for "has none"
// Text operators ignore letter case: "equals"/"not_equals" (Unicode case folding),
// "contains"/"not_contains", "starts_with", "ends_with" (lower-cased), and "matches" (an RE2
// expression searched anywhere, case-insensitive; an invalid one never holds).
// Over recipients a positive operator needs one recipient that satisfies it; a negated one
// holds when no recipient contains or equals the value, also when there are none. For
// "any_recipient" that means no recipient of any of the three lists. A recipient list that is
// not a JSON array of addresses makes the condition false, negated or not.
// Any other field or operator, and a number or day that does not parse, never holds.
// Thread safety: a built FilterConditionSet is immutable and may be shared between threads.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "backend/models/filter_rule.h"
#include "backend/models/message.h"

namespace re2 {
class RE2;
}

namespace nimbra {

enum class MatchMode { All, Any, Unknown };

// "all" and "any"; every other text is Unknown, under which nothing matches.
MatchMode ParseMatchMode(std::string_view mode);

class FilterConditionSet {
 public:
  FilterConditionSet() = default;
  // Prepares the conditions once (case-folded values, parsed numbers, compiled expressions)
  // so that testing many messages does no per-message set-up.
  explicit FilterConditionSet(const std::vector<FilterCondition>& conditions);

  // An empty set never matches. Under All every condition must hold, under Any one suffices;
  // conditions are tested in order and testing stops as soon as the answer is known.
  bool Matches(const Message& message, MatchMode mode) const;
  bool Empty() const { return conditions_.empty(); }

  struct Prepared;  // defined in the source file

 private:
  std::vector<std::shared_ptr<const Prepared>> conditions_;
};

// A rule fires when its conditions match and its exceptions do not, both under the same mode.
bool RuleFires(const FilterConditionSet& conditions, const FilterConditionSet& exceptions,
               MatchMode mode, const Message& message);

}  // namespace nimbra
