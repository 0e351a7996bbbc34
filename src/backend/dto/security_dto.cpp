/*
 * Maps severities to their names, and picks the most serious severity in a list of warnings.
 */
#include "backend/dto/security_dto.h"

#include <algorithm>

namespace nimbra {

std::string_view SeverityName(SecuritySeverity severity) {
  switch (severity) {
    case SecuritySeverity::Danger:
      return "danger";
    case SecuritySeverity::Warning:
      return "warning";
    case SecuritySeverity::Info:
      break;
  }
  return "info";
}

std::string MaxSeverityName(const std::vector<SecurityWarning>& warnings) {
  // With no warnings there is no highest severity, so the result is empty.
  if (warnings.empty()) return "";
  // The comparison follows the enum order Info < Warning < Danger. max_element returns the first
  // of equal maxima.
  auto top = std::max_element(
      warnings.begin(), warnings.end(),
      [](const SecurityWarning& a, const SecurityWarning& b) { return a.severity < b.severity; });
  return std::string(SeverityName(top->severity));
}

}  // namespace nimbra
