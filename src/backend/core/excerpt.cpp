#include "backend/core/excerpt.h"

namespace nimbra {

std::string Excerpt(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t end = max_bytes;
  // Never end inside a multi-byte character: back up over continuation bytes (10xxxxxx) to the
  // lead byte, which is dropped with them.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  std::string out(text.substr(0, end));
  out += "\u2026";
  return out;
}

}  // namespace nimbra
