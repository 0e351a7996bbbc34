/*
 * Encodes and decodes search requests, and encodes result items and responses. A result item is
 * the message list item's JSON with "snippet" added at its top level.
 */
#include "backend/dto/search_dto_json.h"

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/message_dto_json.h"

namespace nimbra {

void to_json(nlohmann::json& j, const SearchRequest& r) {
  j = nlohmann::json{{"query", r.query},   {"limit", r.limit},        {"offset", r.offset},
                     {"sortBy", r.sort_by}, {"sortOrder", r.sort_order}};
  // A zero folder or account is left out of the JSON rather than written as 0.
  if (r.folder_id != 0) j["folderId"] = r.folder_id;
  if (r.account_id != 0) j["accountId"] = r.account_id;
}

// The reset runs before the object check, so after a throw r holds the defaults.
void from_json(const nlohmann::json& j, SearchRequest& r) {
  r = SearchRequest{};
  if (!j.is_object()) {
    throw nlohmann::json::type_error::create(302, "search request must be an object", &j);
  }
  auto read = [&](const char* key, auto& field) {
    // get_to leaves the type check to nlohmann, which throws type_error when the kind is wrong.
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  read("query", r.query);
  // Numbers go through the given conversion instead of get_to. Absent or null keys keep their
  // defaults.
  auto number = [&](const char* key, auto& field, auto convert) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) field = convert(*it);
  };
  number("folderId", r.folder_id, ClampedInt64);
  number("accountId", r.account_id, ClampedInt64);
  number("limit", r.limit, ClampedInt);
  number("offset", r.offset, ClampedInt);
  read("sortBy", r.sort_by);
  read("sortOrder", r.sort_order);
}

void to_json(nlohmann::json& j, const SearchResultItem& item) {
  j = item.item;
  j["snippet"] = item.snippet;
}

void to_json(nlohmann::json& j, const SearchResponse& r) {
  j = nlohmann::json{{"results", r.results}, {"totalCount", r.total_count}};
}

}  // namespace nimbra
