/*
 * Checks and repairs UTF-8 byte strings. SequenceAt measures one well-formed sequence at a
 * position, and IsValidUTF8 and RepairUTF8 both walk the input with it. RepairUTF8 and
 * UTF8OrWindows1252 return valid input as it is. Otherwise they rebuild the text from replacement
 * bytes, AppendUTF8 output or the windows-1252 table.
 */
#include "backend/core/utf8.h"

#include <array>
#include <cstdint>

namespace nimbra {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `pos`, or 0 with `bad` set to the length of its
// maximal subpart (the bytes that one U+FFFD stands for).
size_t SequenceAt(std::string_view s, size_t pos, size_t& bad) {
  const auto lead = static_cast<uint8_t>(s[pos]);
  // bad starts at 1, so a lead byte that is rejected outright is replaced on its own. It grows by
  // one for each continuation byte accepted before a failure.
  bad = 1;
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Only the second byte's range depends on the lead byte; later bytes must always lie in
  // 0x80-0xBF. For example, lead 0xE0 followed by 0x9F is rejected as overlong.
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    // Stray continuation bytes 0x80-0xBF, 0xC0, 0xC1 and 0xF5-0xFF start no sequence.
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    // Input that ends mid-sequence is ill-formed, and bad covers the bytes present: a trailing E2
    // 82 gives bad = 2 and one replacement.
    if (pos + i >= s.size()) return 0;
    const auto next = static_cast<uint8_t>(s[pos + i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    bad = i + 1;
  }
  return length;
}

// windows-1252 0x80-0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Spreads the code point's bits over a lead byte and six-bit continuation bytes; for example 0xE9
// gives C3 A9.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUTF8(std::string_view bytes) {
  // The first ill-formed sequence ends the scan with false; empty input is valid.
  for (size_t pos = 0, bad = 0; pos < bytes.size();) {
    const size_t length = SequenceAt(bytes, pos, bad);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string UTF8OrWindows1252(std::string_view bytes) {
  if (IsValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    // Every byte becomes one code point. Bytes 0x80-0x9F go through the table and all others keep
    // their value, so 0xE9 becomes C3 A9.
    if (byte >= 0x80 && byte < 0xA0) {
      const char16_t mapped = kWindows1252High[byte - 0x80];
      if (mapped == 0) {
        out.append(kReplacement);
      } else {
        AppendUTF8(out, mapped);
      }
    } else {
      AppendUTF8(out, byte);
    }
  }
  return out;
}

std::string RepairUTF8(std::string_view bytes) {
  if (IsValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  // An ill-formed part advances pos by bad, which is at least 1, so the loop always moves forward.
  for (size_t pos = 0, bad = 0; pos < bytes.size();) {
    const size_t length = SequenceAt(bytes, pos, bad);
    if (length == 0) {
      out.append(kReplacement);
      pos += bad;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

}  // namespace nimbra
