// ASCII case handling for protocol and header text (header names, keywords, addresses, folder
// names). Only A-Z change; every other byte, UTF-8 included, passes through whatever the
// process locale says.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace nimbra {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), AsciiLower);
  return out;
}

constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace nimbra
