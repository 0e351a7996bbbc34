// Ownership of GMime/GLib objects inside the MIME code. Include only from .cpp files: it pulls in
// the GMime headers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gmime/gmime.h>

namespace nimbra::mime {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Owns one reference to a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
// Owns a g_malloc'd C string.
using GCharPtr = std::unique_ptr<char, GFree>;

inline std::string TakeGString(char* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// A header value as one line: folding line breaks removed, surrounding white space trimmed.
inline std::string UnfoldHeaderValue(std::string_view raw) {
  std::string value;
  value.reserve(raw.size());
  for (char c : raw) {
    if (c != '\r' && c != '\n') value.push_back(c);
  }
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = value.find_last_not_of(" \t");
  return value.substr(first, last - first + 1);
}

// The raw value of the first header `name` (case-insensitive) of an object, unfolded and trimmed;
// nullopt-like empty when the header is absent (`present` tells the two apart).
inline std::string RawHeader(GMimeObject* object, const char* name, bool* present = nullptr) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
  if (present != nullptr) *present = header != nullptr;
  if (header == nullptr) return {};
  const char* raw = g_mime_header_get_raw_value(header);
  return raw ? UnfoldHeaderValue(raw) : std::string();
}

}  // namespace nimbra::mime
