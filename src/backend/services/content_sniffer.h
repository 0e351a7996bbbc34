// The content type of a file the user attaches, guessed from its first bytes by the WHATWG MIME
// Sniffing rules for an unknown type (HTML and XML, PDF, PostScript, byte-order marks, images,
// audio and video, archives, plain text, otherwise binary).
// Thread safety: pure function.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// How many leading bytes the rules look at.
inline constexpr size_t kSniffLength = 512;

// Looks at most kSniffLength bytes. Text without binary bytes (an empty input too) is
// "text/plain; charset=utf-8"; unknown binary data "application/octet-stream".
std::string SniffContentType(std::string_view data);

}  // namespace nimbra
