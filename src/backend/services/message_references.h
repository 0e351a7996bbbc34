// The References header of an outgoing message: its message ids, space-separated.
#pragma once

#include <string>
#include <vector>

namespace nimbra {

// Empty entries (a page that sent "") leave no double space behind.
inline std::string JoinReferences(const std::vector<std::string>& references) {
  std::string out;
  for (const std::string& r : references) {
    if (r.empty()) continue;
    if (!out.empty()) out += ' ';
    out += r;
  }
  return out;
}

}  // namespace nimbra
