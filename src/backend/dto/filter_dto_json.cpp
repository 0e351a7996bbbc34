/*
 * Encodes filter rules, conditions, actions and results as JSON and decodes the filter requests,
 * using helpers local to this file. Each decoder requires an object, resets its record and then
 * reads keys, with an absent or null key leaving the field as it was. A wrong type throws a
 * type_error 302 whose message carries a path built from the request, list index and key. Lists go
 * through ReadList, which calls a per-element reader (ConditionFrom, ActionFrom or an id lambda)
 * with the element's path. For example, a number at conditions[2].value gives "conditions[2].value
 * must be a string, but is number".
 */
#include "backend/dto/filter_dto_json.h"

#include <string>

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"

namespace nimbra {
namespace {

// The message reads "<what> must be <want>, but is <type>", and the offending value is passed as
// context.
[[noreturn]] void TypeError(const std::string& what, const char* want, const nlohmann::json& j) {
  throw nlohmann::json::type_error::create(
      302, what + " must be " + want + ", but is " + j.type_name(), &j);
}

void RequireObject(const nlohmann::json& j, const std::string& what) {
  if (!j.is_object()) TypeError(what, "an object", j);
}

// The member `key` of an object as text; absent or null leaves `out` as it is.
void ReadText(const nlohmann::json& j, const char* key, const std::string& what,
              std::string& out) {
  auto it = j.find(key);
  // null is treated the same as an absent key, so a client can send null for "no change".
  if (it == j.end() || it->is_null()) return;
  if (!it->is_string()) TypeError(what + "." + key, "a string", *it);
  out = it->get<std::string>();
}

void ReadBool(const nlohmann::json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  // Unlike ReadText, this message names only the key, for example "stopProcessing must be a
  // boolean, but is string".
  if (!it->is_boolean()) TypeError(key, "a boolean", *it);
  out = it->get<bool>();
}

FilterCondition ConditionFrom(const nlohmann::json& j, const std::string& what) {
  RequireObject(j, what);
  FilterCondition c;
  ReadText(j, "field", what, c.field);
  ReadText(j, "operator", what, c.op);
  ReadText(j, "value", what, c.value);
  return c;
}

FilterAction ActionFrom(const nlohmann::json& j, const std::string& what) {
  RequireObject(j, what);
  FilterAction a;
  ReadText(j, "type", what, a.type);
  ReadText(j, "value", what, a.value);
  return a;
}

// A list member; every element read by `one`, errors naming the element ("conditions[2]").
template <typename T, typename One>
std::optional<std::vector<T>> ReadList(const nlohmann::json& j, const char* key, One one) {
  auto it = j.find(key);
  // nullopt stands for absent or null, which lets the update request tell "not given" apart from
  // [].
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) TypeError(key, "an array", *it);
  std::vector<T> list;
  list.reserve(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    // The per-element reader gets a path such as "actions[1]", which it prefixes to any error from
    // that element.
    list.push_back(one((*it)[i], std::string(key) + "[" + std::to_string(i) + "]"));
  }
  return list;
}

template <typename T, typename One>
void ReadList(const nlohmann::json& j, const char* key, One one, std::vector<T>& out) {
  // For plain vectors, an absent or null key leaves out unchanged, which after the reset means
  // empty.
  if (auto list = ReadList<T>(j, key, one)) out = std::move(*list);
}

void ReadString(const nlohmann::json& j, const char* key, std::string& out) {
  // The prefix "request" gives errors such as "request.name must be a string, but is number".
  ReadText(j, key, "request", out);
}

void ReadString(const nlohmann::json& j, const char* key, std::optional<std::string>& out) {
  std::string value;
  // Presence is checked first so that the optional is engaged only for a present, non-null key. A
  // wrong type still throws from ReadText.
  if (auto it = j.find(key); it != j.end() && !it->is_null()) {
    ReadText(j, key, "request", value);
    out = std::move(value);
  }
}

void ReadID(const nlohmann::json& j, const char* key, int64_t& out) {
  // There is no type check here, and any non-null value is passed to ClampedInt64.
  if (auto it = j.find(key); it != j.end() && !it->is_null()) out = ClampedInt64(*it);
}

}  // namespace

void to_json(nlohmann::json& j, const FilterCondition& c) {
  j = nlohmann::json{{"field", c.field}, {"operator", c.op}, {"value", c.value}};
}

// A condition decoded on its own has its errors prefixed "condition", as in "condition.field must
// be a string, ...".
void from_json(const nlohmann::json& j, FilterCondition& c) { c = ConditionFrom(j, "condition"); }

void to_json(nlohmann::json& j, const FilterAction& a) {
  j = nlohmann::json{{"type", a.type}, {"value", a.value}};
}

void from_json(const nlohmann::json& j, FilterAction& a) { a = ActionFrom(j, "action"); }

void to_json(nlohmann::json& j, const FilterRuleDTO& r) {
  j = nlohmann::json{
      {"id", r.id},
      {"accountId", r.account_id},
      {"name", r.name},
      {"isEnabled", r.is_enabled},
      {"sortOrder", r.sort_order},
      {"stopProcessing", r.stop_processing},
      {"matchMode", r.match_mode},
      {"conditions", r.conditions},
      {"actions", r.actions},
      {"exceptions", r.exceptions},
      {"applyTo", r.apply_to},
      {"matchCount", r.match_count},
      {"lastMatchedAt", nullptr},
      {"createdAt", FormatRFC3339(r.created_at)},
      {"updatedAt", FormatRFC3339(r.updated_at)},
  };
  // lastMatchedAt is always present: null unless the rule has fired, and otherwise RFC 3339 text.
  if (r.last_matched_at) j["lastMatchedAt"] = FormatRFC3339(*r.last_matched_at);
}

void to_json(nlohmann::json& j, const CreateFilterRuleRequest& r) {
  // matchMode and applyTo are written as they are, even when empty, and the "all" and "incoming"
  // defaults are not filled in here.
  j = nlohmann::json{
      {"accountId", r.account_id},     {"name", r.name},
      {"matchMode", r.match_mode},     {"conditions", r.conditions},
      {"actions", r.actions},          {"exceptions", r.exceptions},
      {"stopProcessing", r.stop_processing}, {"applyTo", r.apply_to},
  };
}

void from_json(const nlohmann::json& j, CreateFilterRuleRequest& r) {
  RequireObject(j, "filter rule request");
  r = CreateFilterRuleRequest{};
  ReadID(j, "accountId", r.account_id);
  ReadString(j, "name", r.name);
  ReadString(j, "matchMode", r.match_mode);
  ReadList<FilterCondition>(j, "conditions", ConditionFrom, r.conditions);
  ReadList<FilterAction>(j, "actions", ActionFrom, r.actions);
  ReadList<FilterCondition>(j, "exceptions", ConditionFrom, r.exceptions);
  ReadBool(j, "stopProcessing", r.stop_processing);
  ReadString(j, "applyTo", r.apply_to);
}

void from_json(const nlohmann::json& j, UpdateFilterRuleRequest& r) {
  RequireObject(j, "filter rule update");
  r = UpdateFilterRuleRequest{};
  ReadString(j, "name", r.name);
  // The value is read into a local bool first, so is_enabled is engaged only when isEnabled is
  // present and not null.
  if (auto it = j.find("isEnabled"); it != j.end() && !it->is_null()) {
    bool enabled = false;
    ReadBool(j, "isEnabled", enabled);
    r.is_enabled = enabled;
  }
  ReadString(j, "matchMode", r.match_mode);
  // Assigning ReadList's optional directly means an absent or null key leaves conditions empty,
  // that is, unchanged.
  r.conditions = ReadList<FilterCondition>(j, "conditions", ConditionFrom);
  r.actions = ReadList<FilterAction>(j, "actions", ActionFrom);
  r.exceptions = ReadList<FilterCondition>(j, "exceptions", ConditionFrom);
  if (auto it = j.find("stopProcessing"); it != j.end() && !it->is_null()) {
    bool stop = false;
    ReadBool(j, "stopProcessing", stop);
    r.stop_processing = stop;
  }
  ReadString(j, "applyTo", r.apply_to);
}

void from_json(const nlohmann::json& j, ReorderFilterRulesRequest& r) {
  RequireObject(j, "reorder request");
  r = ReorderFilterRulesRequest{};
  ReadList<int64_t>(
      j, "ruleIds",
      [](const nlohmann::json& id, const std::string& what) {
        // is_number_integer rejects floating values, so [1, 2.0] fails with "ruleIds[1] must be an
        // integer, but is number".
        if (!id.is_number_integer()) TypeError(what, "an integer", id);
        return ClampedInt64(id);
      },
      r.rule_ids);
}

void to_json(nlohmann::json& j, const FilterPreviewRequest& r) {
  j = nlohmann::json{{"accountId", r.account_id},
                     {"matchMode", r.match_mode},
                     {"conditions", r.conditions},
                     {"exceptions", r.exceptions}};
}

void from_json(const nlohmann::json& j, FilterPreviewRequest& r) {
  RequireObject(j, "filter preview request");
  r = FilterPreviewRequest{};
  ReadID(j, "accountId", r.account_id);
  ReadString(j, "matchMode", r.match_mode);
  ReadList<FilterCondition>(j, "conditions", ConditionFrom, r.conditions);
  ReadList<FilterCondition>(j, "exceptions", ConditionFrom, r.exceptions);
}

void to_json(nlohmann::json& j, const FilterPreviewResult& r) {
  j = nlohmann::json{{"matchCount", r.match_count}};
}

void to_json(nlohmann::json& j, const ApplyFilterResult& r) {
  j = nlohmann::json{{"matchedCount", r.matched_count}, {"appliedCount", r.applied_count}};
}

}  // namespace nimbra
