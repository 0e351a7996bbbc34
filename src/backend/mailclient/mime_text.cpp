#include "backend/mailclient/mime_text.h"

#include <cstdint>

#include "backend/core/utf8.h"

namespace nimbra {
namespace {

// One decoded UTF-8 sequence; an invalid byte decodes as a one-byte sequence marked invalid.
struct CodePoint {
  char32_t value{0};
  size_t length{1};
  bool valid{false};
};

CodePoint DecodeAt(std::string_view text, size_t pos) {
  const auto lead = static_cast<uint8_t>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};
  size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (pos + length > text.size()) return {};
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return {};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length, true};
}

// White space as Unicode defines it: the ASCII controls, NEL, and the Z categories.
bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool HasLongLines(std::string_view data, size_t limit) {
  size_t line_start = 0;
  while (line_start < data.size()) {
    size_t end = data.find('\n', line_start);
    if (end == std::string_view::npos) end = data.size();
    if (end - line_start > limit) return true;
    line_start = end + 1;
  }
  return false;
}

std::string SanitizeLongLines(std::string data, size_t limit) {
  if (limit == 0 || !HasLongLines(data, limit)) return data;
  std::string out;
  out.reserve(data.size() + 2 * (data.size() / limit));
  const std::string_view in(data);
  size_t pos = 0;
  while (pos < in.size()) {
    const size_t nl = in.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? in.size() : nl + 1;
    // A line of at most `limit` bytes cannot reach the limit: it is copied whole, and only the
    // long ones are walked byte by byte (a large message is mostly short lines).
    if (end - pos <= limit) {
      out.append(in.substr(pos, end - pos));
      pos = end;
      continue;
    }
    size_t column = 0;
    for (; pos < end; ++pos) {
      const char c = in[pos];
      if (c != '\n' && c != '\r') {
        if (column >= limit) {
          out.append("\r\n");
          column = 0;
        }
        ++column;
      }
      out.push_back(c);
    }
  }
  return out;
}

std::string ExtractRawHeaders(std::string_view message) {
  // CR LF CR LF wins even when a bare LF LF comes earlier: a CR LF message may carry a stray
  // LF LF inside a header value, and cutting there would lose headers.
  size_t end = message.find("\r\n\r\n");
  if (end == std::string_view::npos) end = message.find("\n\n");
  // Stored as text: header bytes that skipped encoding must not make the row unreadable.
  return UTF8OrWindows1252(message.substr(0, end));
}

std::string ExtractPreview(std::string_view text, size_t max_code_points) {
  std::string joined;
  joined.reserve(text.size());
  size_t count = 0;                // code points in `joined`
  size_t cut = std::string::npos;  // byte length of the first max_code_points code points
  bool cut_has_invalid = false;
  auto append = [&](std::string_view bytes, bool valid) {
    if (count == max_code_points && cut == std::string::npos) cut = joined.size();
    if (!valid && count < max_code_points) cut_has_invalid = true;
    joined.append(bytes);
    ++count;
  };
  bool pending_space = false;
  for (size_t pos = 0; pos < text.size();) {
    CodePoint cp = DecodeAt(text, pos);
    if (cp.valid && IsUnicodeSpace(cp.value)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) append(" ", true);
      pending_space = false;
      append(text.substr(pos, cp.length), cp.valid);
      if (count > max_code_points) break;  // the cut is known; the rest cannot change it
    }
    pos += cp.length;
  }
  if (count <= max_code_points) return joined;
  std::string_view kept = std::string_view(joined).substr(0, cut);
  if (!cut_has_invalid) return std::string(kept);
  // Cutting works on code points, so bytes that are not UTF-8 come out as U+FFFD rather than as
  // fragments that would make the preview itself invalid.
  std::string repaired;
  repaired.reserve(kept.size() + 8);
  for (size_t pos = 0; pos < kept.size();) {
    CodePoint cp = DecodeAt(kept, pos);
    if (cp.valid) {
      repaired.append(kept.substr(pos, cp.length));
    } else {
      repaired.append("\xEF\xBF\xBD");
    }
    pos += cp.length;
  }
  return repaired;
}

}  // namespace nimbra
