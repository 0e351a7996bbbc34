/*
 * Turns a stored filter rule's JSON columns into a CompiledFilterRule and writes conditions and
 * actions back as JSON. Conditions, actions and exceptions are parsed in that order, and the first
 * failure stops compilation with a prefixed reason. The stop flag is set by the rule's flag or by
 * any "stop_processing" action.
 */
#include "backend/services/compiled_filter_rule.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "backend/dto/filter_dto_json.h"

namespace nimbra {
namespace {

template <typename T>
Result<std::vector<T>> ParseList(std::string_view text) {
  // Parsing without exceptions turns malformed JSON into a discarded value instead of a throw.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Fail("invalid JSON");
  // JSON null means an empty list, as for a rule with no exceptions.
  if (parsed.is_null()) return std::vector<T>{};
  if (!parsed.is_array()) return Fail(std::string("expected an array, got ") + parsed.type_name());
  // Element conversion can still throw for objects of the wrong shape; the library's message
  // becomes the failure reason.
  try {
    return parsed.get<std::vector<T>>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

Result<std::vector<FilterCondition>> ParseConditionsJSON(std::string_view text) {
  return ParseList<FilterCondition>(text);
}

Result<std::vector<FilterAction>> ParseActionsJSON(std::string_view text) {
  return ParseList<FilterAction>(text);
}

// Values may come from mail (a pre-filled rule takes the subject); broken UTF-8 must not make
// the encoder throw.
std::string ConditionsToJSON(const std::vector<FilterCondition>& conditions) {
  // Compact output, non-ASCII kept as UTF-8, and invalid UTF-8 replaced with U+FFFD instead of
  // throwing.
  return nlohmann::json(conditions).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ActionsToJSON(const std::vector<FilterAction>& actions) {
  return nlohmann::json(actions).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<CompiledFilterRule> CompileFilterRule(const FilterRule& rule) {
  auto conditions = ParseConditionsJSON(rule.conditions);
  if (!conditions) return FailWrap("parse conditions", conditions.error());
  auto actions = ParseActionsJSON(rule.actions);
  if (!actions) return FailWrap("parse actions", actions.error());
  auto exceptions = ParseConditionsJSON(rule.exceptions);
  if (!exceptions) return FailWrap("parse exceptions", exceptions.error());
  // The condition sets are built here once, so running the rule later needs no further parsing.
  CompiledFilterRule compiled{
      .id = rule.id,
      .mode = ParseMatchMode(rule.match_mode),
      .conditions = FilterConditionSet(*conditions),
      .exceptions = FilterConditionSet(*exceptions),
      .actions = std::move(*actions),
      .stop_processing = rule.stop_processing,
  };
  // OR keeps a set rule flag even when no stop action is listed.
  compiled.stop_processing |= std::ranges::any_of(
      compiled.actions, [](const FilterAction& a) { return a.type == "stop_processing"; });
  return compiled;
}

}  // namespace nimbra
