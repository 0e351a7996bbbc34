// Reading request objects that come from the page: a request must be an object, and a member
// that is absent or null keeps the field's default. Included only by DTO JSON sources.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nimbra {

inline void RequireObject(const nlohmann::json& j, const char* what) {
  if (!j.is_object()) {
    throw nlohmann::json::type_error::create(
        302, std::string(what) + " must be an object, but is " + j.type_name(), &j);
  }
}

// The member `key` when it is present and not null.
inline const nlohmann::json* FindMember(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

template <typename T>
void ReadMember(const nlohmann::json& j, const char* key, T& field) {
  if (const nlohmann::json* v = FindMember(j, key)) v->get_to(field);
}

template <typename T>
void ReadMember(const nlohmann::json& j, const char* key, std::optional<T>& field) {
  if (const nlohmann::json* v = FindMember(j, key)) field = v->template get<T>();
}

}  // namespace nimbra
