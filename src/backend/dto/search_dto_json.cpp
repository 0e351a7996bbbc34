#include "backend/dto/search_dto_json.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "backend/dto/message_dto_json.h"

namespace nimbra {

void to_json(nlohmann::json& j, const SearchRequest& r) {
  j = nlohmann::json{{"query", r.query},   {"limit", r.limit},        {"offset", r.offset},
                     {"sortBy", r.sort_by}, {"sortOrder", r.sort_order}};
  if (r.folder_id != 0) j["folderId"] = r.folder_id;
  if (r.account_id != 0) j["accountId"] = r.account_id;
}

namespace {

// A page size or offset: any JSON number, clamped into int's range (the search clamps further);
// a huge or fractional number must not overflow.
int ClampedInt(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    return static_cast<int>(std::min<uint64_t>(v.get<uint64_t>(), INT32_MAX));
  }
  if (v.is_number_integer()) {
    return static_cast<int>(std::clamp<int64_t>(v.get<int64_t>(), INT32_MIN, INT32_MAX));
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d != d) return 0;  // NaN never comes from JSON text, but a caller may build one
    return static_cast<int>(std::clamp<double>(d, INT32_MIN, INT32_MAX));
  }
  throw nlohmann::json::type_error::create(
      302, "type must be number, but is " + std::string(v.type_name()), &v);
}

}  // namespace

void from_json(const nlohmann::json& j, SearchRequest& r) {
  r = SearchRequest{};
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "search request must be an object", &j);
  auto read = [&](const char* key, auto& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  read("query", r.query);
  read("folderId", r.folder_id);
  read("accountId", r.account_id);
  if (auto it = j.find("limit"); it != j.end() && !it->is_null()) r.limit = ClampedInt(*it);
  if (auto it = j.find("offset"); it != j.end() && !it->is_null()) r.offset = ClampedInt(*it);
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
