// Byte- and text-level helpers around message parsing that need no MIME engine: breaking overlong
// lines before parsing, cutting out the raw header block and building the stored preview text.
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbra {

// Lines longer than this reach the MIME parser broken up (some parsers refuse longer lines).
inline constexpr size_t kMaxMimeLineLength = 3000;
// Code points kept in a message's preview text.
inline constexpr size_t kPreviewLength = 200;

// True when some line (ending at LF; a trailing CR counts, the LF does not) is longer than limit.
bool HasLongLines(std::string_view data, size_t limit);
// `data` itself (moved, no copy) when no line is longer than `limit` bytes; otherwise a copy in
// which CR LF is inserted before the byte that would pass column `limit` (CR bytes do not count
// towards the column). The break may fall inside a multi-byte character. REQUIRES: limit > 0.
std::string SanitizeLongLines(std::string data, size_t limit);
// The header block of a whole message, without the blank line that ends it: the text before the
// first CR LF CR LF, else before the first LF LF, else everything; as UTF-8 (UTF8OrWindows1252).
std::string ExtractRawHeaders(std::string_view message);
// The text with every run of Unicode white space collapsed to one space, trimmed, and cut to its
// first max_code_points code points (no ellipsis).
std::string ExtractPreview(std::string_view text, size_t max_code_points);

}  // namespace nimbra
