/*
 * Maps a request path to the Content-Type header for serving front-end files by matching its
 * ending against a fixed table. Anything that matches no entry is sent as opaque bytes.
 */
#include "server/content_type.h"

#include <array>
#include <utility>

namespace nimbra {

std::string_view ContentTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // Entries are checked in table order and the first hit wins. Matching is case-sensitive, and a
    // path that is only the extension, such as ".css", does not match.
    if (path.size() > extension.size() && path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace nimbra
