// Content types of the front-end files, by file name extension.
#pragma once

#include <string_view>

namespace nimbra {

// "application/octet-stream" for unknown extensions (browsers then never run or render it).
std::string_view ContentTypeFor(std::string_view path);

}  // namespace nimbra
