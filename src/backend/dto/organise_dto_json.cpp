/*
 * Converts mail organisation records to JSON and decodes the page's requests into them. Readers
 * check each value's JSON type before converting, so a wrong type raises type_error 302 whose
 * message quotes the key; absent or null keys keep the default set by the reset. Filter groups and
 * conditions decode recursively, because ReadList's get<std::vector<T>> runs the matching
 * from_json in this file on each element. Each reader calls RequireObject before resetting, so a
 * non-object input throws and leaves the target unchanged.
 */
#include "backend/dto/organise_dto_json.h"

#include <string>

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/json_read.h"

namespace nimbra {
namespace {

using json = nlohmann::json;

// Builds a message such as "\"name\" must be a string, but is number" with the offending value as
// context; [[noreturn]] lets callers use it as a plain guard.
[[noreturn]] void TypeError(const json& j, const std::string& what, const char* kind) {
  throw json::type_error::create(302, what + " must be " + kind + ", but is " + j.type_name(), &j);
}

// Checking is_string first gives a key-named error instead of nlohmann's generic one, and numbers
// are never turned into text.
void ReadString(const json& j, const char* key, std::string& field) {
  if (const json* v = FindMember(j, key)) {
    if (!v->is_string()) TypeError(*v, std::string("\"") + key + "\"", "a string");
    field = v->get<std::string>();
  }
}

// A present string sets the optional; an absent or null key leaves it nullopt, so "leave
// unchanged" differs from an empty string.
void ReadString(const json& j, const char* key, std::optional<std::string>& field) {
  if (const json* v = FindMember(j, key)) {
    if (!v->is_string()) TypeError(*v, std::string("\"") + key + "\"", "a string");
    field = v->get<std::string>();
  }
}

void ReadInt64(const json& j, const char* key, int64_t& field) {
  if (const json* v = FindMember(j, key)) {
    if (!v->is_number()) TypeError(*v, std::string("\"") + key + "\"", "a number");
    field = ClampedInt64(*v);
  }
}

// Errors inside an element come from the nested from_json and name the inner key, such as "field",
// not this one.
template <typename T>
void ReadList(const json& j, const char* key, std::vector<T>& field) {
  if (const json* v = FindMember(j, key)) {
    if (!v->is_array()) TypeError(*v, std::string("\"") + key + "\"", "an array");
    field = v->get<std::vector<T>>();
  }
}

}  // namespace

void to_json(json& j, const SplitFilterCondition& c) {
  j = json{{"field", c.field}, {"operator", c.op}, {"value", c.value}};
}

void from_json(const json& j, SplitFilterCondition& c) {
  RequireObject(j, "filter condition");
  c = SplitFilterCondition{};
  ReadString(j, "field", c.field);
  ReadString(j, "operator", c.op);
  ReadString(j, "value", c.value);
}

void to_json(json& j, const SplitFilter& f) { j = json{{"conditions", f.conditions}}; }

void from_json(const json& j, SplitFilter& f) {
  RequireObject(j, "filter group");
  f = SplitFilter{};
  ReadList(j, "conditions", f.conditions);
}

void to_json(json& j, const SenderOverrideDTO& d) {
  j = json{{"id", d.id},
           {"value", d.value},
           {"overrideType", d.override_type},
           {"targetCategory", d.target_category},
           {"createdAt", FormatRFC3339(d.created_at)}};
}

void from_json(const json& j, SetSenderOverrideRequest& r) {
  RequireObject(j, "sender override request");
  r = SetSenderOverrideRequest{};
  ReadString(j, "value", r.value);
  ReadString(j, "overrideType", r.override_type);
  ReadInt64(j, "targetCategory", r.target_category);
}

// "filters" nests each group's to_json, giving an array of {"conditions": [...]} objects.
void to_json(json& j, const InboxSplitDTO& d) {
  j = json{{"id", d.id},
           {"name", d.name},
           {"position", d.position},
           {"filters", d.filters},
           {"icon", d.icon},
           {"color", d.color},
           {"createdAt", FormatRFC3339(d.created_at)},
           {"updatedAt", FormatRFC3339(d.updated_at)}};
}

void from_json(const json& j, CreateInboxSplitRequest& r) {
  RequireObject(j, "create split request");
  r = CreateInboxSplitRequest{};
  ReadString(j, "name", r.name);
  ReadList(j, "filters", r.filters);
  ReadString(j, "icon", r.icon);
  ReadString(j, "color", r.color);
}

void from_json(const json& j, UpdateSplitInfoRequest& r) {
  RequireObject(j, "update split request");
  r = UpdateSplitInfoRequest{};
  ReadString(j, "name", r.name);
  ReadString(j, "icon", r.icon);
  ReadString(j, "color", r.color);
}

// Each element is checked on its own so a bad id reports "each of \"splitIds\""; order and
// duplicates are kept as sent.
void from_json(const json& j, ReorderSplitsRequest& r) {
  RequireObject(j, "reorder splits request");
  r = ReorderSplitsRequest{};
  if (const json* ids = FindMember(j, "splitIds")) {
    if (!ids->is_array()) TypeError(*ids, "\"splitIds\"", "an array");
    for (const json& id : *ids) {
      if (!id.is_number()) TypeError(id, "each of \"splitIds\"", "a number");
      r.split_ids.push_back(ClampedInt64(id));
    }
  }
}

void from_json(const json& j, AddFilterToSplitRequest& r) {
  RequireObject(j, "add filter to split request");
  r = AddFilterToSplitRequest{};
  ReadInt64(j, "splitId", r.split_id);
  ReadList(j, "conditions", r.conditions);
}

void from_json(const json& j, AddFilterToCategoryRequest& r) {
  RequireObject(j, "add filter to category request");
  r = AddFilterToCategoryRequest{};
  ReadList(j, "conditions", r.conditions);
  ReadInt64(j, "targetCategory", r.target_category);
}

// Written from the record as it stands; no key is optional here.
void to_json(json& j, const SplitTabCountDTO& d) {
  j = json{{"splitId", d.split_id}, {"unreadCount", d.unread_count}, {"totalCount", d.total_count}};
}

}  // namespace nimbra
