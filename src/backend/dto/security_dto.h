// The findings of a message's security analysis as the user interface receives them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra {

// Ordered: a higher value is more serious.
enum class SecuritySeverity { Info, Warning, Danger };

// "info", "warning" or "danger".
std::string_view SeverityName(SecuritySeverity severity);

// One finding. `type` is one of the warning type names the user interface knows
// ("sender_mismatch", "suspicious_link", ...); it picks its translated text by it.
struct SecurityWarning {
  std::string type{};
  SecuritySeverity severity = SecuritySeverity::Info;
  std::string title{};
  std::string description{};
  std::map<std::string, std::string> context{};  // left out of the JSON when empty
};

struct SecurityAnalysisResult {
  int64_t message_id = 0;
  std::vector<SecurityWarning> warnings{};
  std::string max_severity{};  // the highest severity's name; empty without warnings
};

// The name of the highest severity among the warnings; empty when there are none.
std::string MaxSeverityName(const std::vector<SecurityWarning>& warnings);

}  // namespace nimbra
