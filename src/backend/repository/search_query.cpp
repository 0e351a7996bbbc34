#include "backend/repository/search_query.h"

#include <cctype>

namespace nimbra {
namespace {

// White space and control characters separate words; a NUL or an escape byte inside a term
// would only confuse the query parser.
bool IsSeparator(char ch) {
  auto byte = static_cast<unsigned char>(ch);
  return std::isspace(byte) || byte < 0x20 || byte == 0x7f;
}

}  // namespace

std::string CleanSearchQuery(std::string_view text) {
  std::string cleaned;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSeparator(text[i])) ++i;
    std::string word;
    while (i < text.size() && !IsSeparator(text[i])) {
      // Inside a quoted FTS5 string only the double quote is special; without it nothing the
      // user typed can leave the string.
      if (text[i] != '"') word += text[i];
      ++i;
    }
    if (word.empty()) continue;
    if (!cleaned.empty()) cleaned += ' ';
    cleaned += '"';
    cleaned += word;
    cleaned += '"';
  }
  return cleaned;
}

}  // namespace nimbra
