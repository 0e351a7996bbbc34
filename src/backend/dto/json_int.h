// Reading a JSON number into an int without overflow: the user interface sends page sizes,
// ports and positions as JSON numbers, and a huge or fractional one must not become undefined
// behaviour. Included only by DTO JSON sources.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace nimbra {

// Any JSON number, clamped into int's range (fractions cut off); anything else is a type error.
inline int ClampedInt(const nlohmann::json& v) {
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

// The same for 64-bit ids.
inline int64_t ClampedInt64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    return static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX));
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d != d) return 0;
    // 2^63 is the first double above INT64_MAX.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
  }
  throw nlohmann::json::type_error::create(
      302, "type must be number, but is " + std::string(v.type_name()), &v);
}

}  // namespace nimbra
