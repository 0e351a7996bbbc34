// Text helpers for protocol and header text (header names, keywords, addresses, folder names,
// settings): ASCII case, trimming, and quoting for error messages. Only ASCII bytes are looked at;
// every other byte, UTF-8 included, passes through whatever the process locale says.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace nimbra {

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiLowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), AsciiLower);
  return out;
}

inline std::string AsciiUppercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), AsciiUpper);
  return out;
}

constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Space, tab, CR, LF, vertical tab and form feed.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The text without leading and trailing ASCII white space.
constexpr std::string_view AsciiTrim(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A text in double quotes with backslash escapes, for error messages that name a folder,
// keyword or setting ("select \"Work\": ..."); control bytes show as \n, \r, \t or \xNN.
inline std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", u);
          out += hex;
        } else {
          out.push_back(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace nimbra
