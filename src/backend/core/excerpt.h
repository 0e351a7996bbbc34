// A short excerpt of outside input for error texts and log lines: a message names what was wrong
// without repeating a megabyte that a caller sent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbra {

inline constexpr size_t kExcerptBytes = 64;

// The text itself when it has at most max_bytes bytes; else its first max_bytes bytes, cut back
// to a whole UTF-8 character, followed by "…".
std::string Excerpt(std::string_view text, size_t max_bytes = kExcerptBytes);

}  // namespace nimbra
