// The front-end files compiled into the program (see cmake/EmbedAssets.cmake).
#pragma once

#include <span>
#include <string_view>

namespace nimbra {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/app-1a2b.js"
  std::string_view data;
};

// Every embedded file, sorted by path; never empty (a stand-in page when no front end was built).
std::span<const EmbeddedAsset> EmbeddedAssets();

}  // namespace nimbra
