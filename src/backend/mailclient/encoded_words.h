// RFC 2047 encoded-word decoding for header texts (subjects, display names), with a decoder
// that knows only the charsets UTF-8, ISO-8859-1 and US-ASCII.
#pragma once

#include <string>
#include <string_view>

#include "backend/core/result.h"

namespace nimbra {

// Decodes every well-formed encoded word; white space between two adjacent encoded words is
// dropped, malformed words stay as written. Fails on a word in any other charset: callers keep
// the text as received then.
Result<std::string> DecodeEncodedWords(std::string_view header);

// The same, falling back to the text as received when decoding fails.
std::string DecodeEncodedWordsOrRaw(std::string_view header);

}  // namespace nimbra
