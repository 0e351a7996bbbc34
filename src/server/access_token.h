// Secrets of one running instance: random, never logged, compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// 256 random bits from the system's generator, as 64 lower-case hex digits.
std::string RandomToken();
// Equality that takes the same time wherever the first difference is.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace nimbra
