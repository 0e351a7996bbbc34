/*
 * Decides whether a stored message satisfies a rule's conditions. Each FilterCondition is turned
 * once into a Prepared record holding the parsed field and operator plus the forms of the value
 * that the operators compare against: lower-cased, case-folded, a compiled RE2 pattern, an
 * integer, or a midnight-UTC day. Holds then dispatches on the field to the text, recipient-list,
 * date or number checks. Recipient lists are stored as JSON text and are parsed again on every
 * test. FilterConditionSet combines the answers of its prepared records under the match mode, and
 * RuleFires pairs a condition set with an exception set.
 */
#include "backend/services/filter_conditions.h"

#include <glib.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

// Unknown and Other absorb every unrecognised text, so a misspelled field or operator gives a
// condition that never holds rather than an error.
enum class ConditionField {
  From, Sender, Subject, To, Cc, Bcc, AnyRecipient, Date, Size, Category, HasAttachments, Unknown
};
enum class ConditionOp {
  Equals, NotEquals, Contains, NotContains, StartsWith, EndsWith, Matches, LessThan, GreaterThan,
  IsTrue, Other
};

}  // namespace

// Prepare fills only the members the field needs, and the rest keep their defaults. For example, a
// size condition leaves lower_value, folded_value and pattern empty.
struct FilterConditionSet::Prepared {
  ConditionField field = ConditionField::Unknown;
  ConditionOp op = ConditionOp::Other;
  std::string value{};
  std::string lower_value{};         // contains, starts_with, ends_with
  std::string folded_value{};        // equals, not_equals
  std::unique_ptr<re2::RE2> pattern;  // matches; null when the expression is invalid
  std::optional<int64_t> number{};   // size, category
  std::optional<Timestamp> day{};    // date: midnight UTC of the value's day
};

namespace {

using Prepared = FilterConditionSet::Prepared;

// Matching is exact and case-sensitive, so "From" gives Unknown.
ConditionField ParseField(std::string_view f) {
  if (f == "from") return ConditionField::From;
  if (f == "sender") return ConditionField::Sender;
  if (f == "subject") return ConditionField::Subject;
  if (f == "to") return ConditionField::To;
  if (f == "cc") return ConditionField::Cc;
  if (f == "bcc") return ConditionField::Bcc;
  if (f == "any_recipient") return ConditionField::AnyRecipient;
  if (f == "date") return ConditionField::Date;
  if (f == "size") return ConditionField::Size;
  if (f == "category") return ConditionField::Category;
  if (f == "has_attachments") return ConditionField::HasAttachments;
  return ConditionField::Unknown;
}

ConditionOp ParseOp(std::string_view op) {
  if (op == "equals") return ConditionOp::Equals;
  if (op == "not_equals") return ConditionOp::NotEquals;
  if (op == "contains") return ConditionOp::Contains;
  if (op == "not_contains") return ConditionOp::NotContains;
  if (op == "starts_with") return ConditionOp::StartsWith;
  if (op == "ends_with") return ConditionOp::EndsWith;
  if (op == "matches") return ConditionOp::Matches;
  if (op == "less_than") return ConditionOp::LessThan;
  if (op == "greater_than") return ConditionOp::GreaterThan;
  if (op == "is_true") return ConditionOp::IsTrue;
  return ConditionOp::Other;
}

// Bytes of 0x80 and above belong to multi-byte UTF-8 sequences or are invalid, so a string without
// them can be mapped byte by byte.
bool IsAscii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// GLib's Unicode mappings need valid UTF-8; mail text is not always that, so broken sequences
// become U+FFFD first.
template <gchar* (*Map)(const gchar*, gssize)>
std::string UnicodeMap(std::string_view s) {
  // For ASCII text, case folding and lower-casing agree, so both Lower and Fold take this path and
  // skip the GLib allocations.
  if (IsAscii(s)) return AsciiLowercase(s);
  // g_utf8_make_valid takes an explicit length, so the view need not be NUL-terminated. Map then
  // gets -1 because the repaired copy is terminated. Both GLib strings are freed once out holds
  // its own copy.
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  gchar* mapped = Map(valid, -1);
  std::string out(mapped);
  g_free(mapped);
  g_free(valid);
  return out;
}

std::string Lower(std::string_view s) { return UnicodeMap<g_utf8_strdown>(s); }
std::string Fold(std::string_view s) { return UnicodeMap<g_utf8_casefold>(s); }

// Accepts one optional leading '+', or a '-', and nothing else. "+42" gives 42 and "-3" gives -3,
// while "", "+", "++5", " 7" and "12kb" give nullopt, as does a value beyond int64 range, for
// which from_chars reports an error.
std::optional<int64_t> ParseInteger(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A calendar day written exactly YYYY-MM-DD, as midnight UTC.
std::optional<Timestamp> ParseDay(std::string_view s) {
  // The shape is checked first: ten characters, dashes at positions 4 and 7, and digits elsewhere.
  // Shorter forms without leading zeros fail the length check.
  if (s.size() != 10) return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return std::nullopt;
  }
  auto number = [&](size_t pos, size_t len) {
    int v = 0;
    for (char c : s.substr(pos, len)) v = v * 10 + (c - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year(number(0, 4)),
                                  std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                  std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // Well-formed digits can still name no day, such as month 13 or day 31 of a 30-day month. ok()
  // rejects these, and also 29 February outside leap years.
  if (!ymd.ok()) return std::nullopt;
  return Timestamp(std::chrono::sys_days(ymd));
}

// Floors to the day, so any instant of a UTC day prints as that day. The text has the same
// YYYY-MM-DD shape that ParseDay accepts, which lets DateHolds compare texts for equals.
std::string DayText(Timestamp t) {
  std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// Puts the address first, then a space and the display name only when there is one. A nameless
// sender's text is therefore the bare address, and equals on that address can match it.
std::string AddressText(std::string_view address, std::string_view name) {
  std::string text(address);
  if (!name.empty()) {
    text += ' ';
    text.append(name);
  }
  return text;
}

// The recipients of a stored list as compared texts; empty text and JSON null are no
// recipients. nullopt when the text is not a JSON array of address objects.
std::optional<std::vector<std::string>> RecipientTexts(const std::string& stored) {
  if (stored.empty()) return std::vector<std::string>{};
  // With exceptions disabled, text that is not JSON yields a discarded value. That value is
  // neither null nor an array, so it ends in nullopt below.
  auto parsed = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_null()) return std::vector<std::string>{};
  if (!parsed.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(parsed.size());
  for (const auto& entry : parsed) {
    if (!entry.is_object()) return std::nullopt;
    std::string parts[2];
    const char* keys[2] = {"address", "name"};
    for (int i = 0; i < 2; ++i) {
      auto it = entry.find(keys[i]);
      // A missing or null address or name counts as empty, and any other non-string value makes
      // the whole list unreadable. An entry with neither key gives an empty text.
      if (it == entry.end() || it->is_null()) continue;
      if (!it->is_string()) return std::nullopt;
      parts[i] = it->get<std::string>();
    }
    texts.push_back(AddressText(parts[0], parts[1]));
  }
  return texts;
}

// Only these two operators are negated; matches has no negated form.
bool IsNegated(ConditionOp op) {
  return op == ConditionOp::NotEquals || op == ConditionOp::NotContains;
}

bool TextHolds(const Prepared& c, std::string_view text) {
  switch (c.op) {
    case ConditionOp::Equals: return Fold(text) == c.folded_value;
    case ConditionOp::NotEquals: return Fold(text) != c.folded_value;
    case ConditionOp::Contains: return Lower(text).find(c.lower_value) != std::string::npos;
    case ConditionOp::NotContains: return Lower(text).find(c.lower_value) == std::string::npos;
    case ConditionOp::StartsWith: return Lower(text).starts_with(c.lower_value);
    case ConditionOp::EndsWith: return Lower(text).ends_with(c.lower_value);
    case ConditionOp::Matches:
      return c.pattern != nullptr &&
             re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *c.pattern);
    default: return false;
  }
}

// These are the operators that make sense on text. less_than, greater_than and is_true on a text
// or recipient field never hold.
bool IsTextOp(ConditionOp op) {
  switch (op) {
    case ConditionOp::Equals:
    case ConditionOp::NotEquals:
    case ConditionOp::Contains:
    case ConditionOp::NotContains:
    case ConditionOp::StartsWith:
    case ConditionOp::EndsWith:
    case ConditionOp::Matches: return true;
    default: return false;
  }
}

// Positive operators need one recipient; negated ones need every recipient (none at all
// included).
bool ListHolds(const Prepared& c, const std::vector<std::string>& texts) {
  if (!IsTextOp(c.op)) return false;
  // For a negated operator, TextHolds is true on a text that lacks the value, so all_of means that
  // every recipient lacks it. Over an empty list, all_of is true and any_of is false.
  if (IsNegated(c.op)) {
    return std::ranges::all_of(texts, [&](const std::string& t) { return TextHolds(c, t); });
  }
  return std::ranges::any_of(texts, [&](const std::string& t) { return TextHolds(c, t); });
}

// The three lists are merged before testing, so under not_contains a hit in any one of them makes
// the condition false.
bool AnyRecipientHolds(const Prepared& c, const Message& m) {
  std::vector<std::string> all;
  for (const std::string* stored : {&m.to_addresses, &m.cc_addresses, &m.bcc_addresses}) {
    auto texts = RecipientTexts(*stored);
    if (!texts) {
      // An unreadable list cannot show that no recipient matches; for a positive operator
      // the readable lists still decide.
      if (IsNegated(c.op)) return false;
      continue;
    }
    all.insert(all.end(), texts->begin(), texts->end());
  }
  return ListHolds(c, all);
}

// ordered is false for category, where only equals and not_equals can hold. A value that did not
// parse (want empty) never holds, not even under not_equals. For example, size 2048 under
// less_than with the value "4096" holds.
bool CompareNumber(ConditionOp op, int64_t actual, const std::optional<int64_t>& want,
                   bool ordered) {
  if (!want) return false;
  switch (op) {
    case ConditionOp::Equals: return actual == *want;
    case ConditionOp::NotEquals: return actual != *want;
    case ConditionOp::LessThan: return ordered && actual < *want;
    case ConditionOp::GreaterThan: return ordered && actual > *want;
    default: return false;
  }
}

// less_than and greater_than compare against midnight at the start of the day. So greater_than
// includes later times of that same day, while less_than excludes the whole day. not_equals
// reaches the default branch and never holds.
bool DateHolds(const Prepared& c, const Message& m) {
  if (!c.day) return false;
  switch (c.op) {
    // c.value is well-formed here, because c.day was parsed from it.
    case ConditionOp::Equals: return DayText(m.date) == c.value;
    case ConditionOp::LessThan: return m.date < *c.day;
    case ConditionOp::GreaterThan: return m.date > *c.day;
    default: return false;
  }
}

bool Holds(const Prepared& c, const Message& m) {
  switch (c.field) {
    case ConditionField::From:
      return IsTextOp(c.op) && TextHolds(c, AddressText(m.from_address, m.from_name));
    case ConditionField::Sender: return IsTextOp(c.op) && TextHolds(c, m.from_address);
    case ConditionField::Subject: return IsTextOp(c.op) && TextHolds(c, m.subject);
    case ConditionField::To:
    case ConditionField::Cc:
    case ConditionField::Bcc: {
      const std::string& stored = c.field == ConditionField::To   ? m.to_addresses
                                  : c.field == ConditionField::Cc ? m.cc_addresses
                                                                  : m.bcc_addresses;
      auto texts = RecipientTexts(stored);
      return texts && ListHolds(c, *texts);
    }
    case ConditionField::AnyRecipient: return AnyRecipientHolds(c, m);
    case ConditionField::Date: return DateHolds(c, m);
    case ConditionField::Size: return CompareNumber(c.op, m.size, c.number, true);
    case ConditionField::Category: return CompareNumber(c.op, m.category, c.number, false);
    case ConditionField::HasAttachments:
      // Any operator other than is_true means "has no attachments", whether or not the operator is
      // known.
      return c.op == ConditionOp::IsTrue ? m.has_attachments : !m.has_attachments;
    case ConditionField::Unknown: return false;
  }
  return false;
}

// Which derived values are filled depends only on the field. The expression is compiled only for
// matches on a text or recipient field, and an invalid one leaves pattern null, which TextHolds
// treats as never matching.
std::shared_ptr<const Prepared> Prepare(const FilterCondition& condition) {
  auto c = std::make_shared<Prepared>();
  c->field = ParseField(condition.field);
  c->op = ParseOp(condition.op);
  c->value = condition.value;
  switch (c->field) {
    case ConditionField::Date: c->day = ParseDay(condition.value); break;
    case ConditionField::Size:
    case ConditionField::Category: c->number = ParseInteger(condition.value); break;
    case ConditionField::HasAttachments:
    case ConditionField::Unknown: break;
    default:
      c->lower_value = Lower(condition.value);
      c->folded_value = Fold(condition.value);
      if (c->op == ConditionOp::Matches) {
        re2::RE2::Options options;
        options.set_log_errors(false);  // a user's typo is not worth a log line per rule run
        // The (?i) prefix makes the whole expression case-insensitive, and PartialMatch later
        // searches for it anywhere in the text.
        auto pattern = std::make_unique<re2::RE2>("(?i)" + condition.value, options);
        if (pattern->ok()) c->pattern = std::move(pattern);
      }
  }
  return c;
}

}  // namespace

// The comparison is exact and case-sensitive. Empty text gives Unknown, so a caller that wants
// "all" as the default must substitute it first, as PreviewMatches does.
MatchMode ParseMatchMode(std::string_view mode) {
  if (mode == "all") return MatchMode::All;
  if (mode == "any") return MatchMode::Any;
  return MatchMode::Unknown;
}

// Conditions are prepared in input order, and Matches tests them in that order.
FilterConditionSet::FilterConditionSet(const std::vector<FilterCondition>& conditions) {
  conditions_.reserve(conditions.size());
  for (const FilterCondition& c : conditions) conditions_.push_back(Prepare(c));
}

bool FilterConditionSet::Matches(const Message& message, MatchMode mode) const {
  // This is checked before the mode because under All, all_of over no conditions would be true and
  // every message would match.
  if (conditions_.empty()) return false;
  switch (mode) {
    case MatchMode::All:
      return std::ranges::all_of(conditions_, [&](const auto& c) { return Holds(*c, message); });
    case MatchMode::Any:
      return std::ranges::any_of(conditions_, [&](const auto& c) { return Holds(*c, message); });
    case MatchMode::Unknown: return false;
  }
  return false;
}

bool RuleFires(const FilterConditionSet& conditions, const FilterConditionSet& exceptions,
               MatchMode mode, const Message& message) {
  // An empty exception set never matches, so it never blocks a rule. Under Unknown mode the
  // conditions cannot match, so the rule never fires.
  return conditions.Matches(message, mode) && !exceptions.Matches(message, mode);
}

}  // namespace nimbra
