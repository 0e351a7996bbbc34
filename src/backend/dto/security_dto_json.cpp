/*
 * Encodes security warnings and analysis results. Each warning's severity is written as its name
 * from SeverityName.
 */
#include "backend/dto/security_dto_json.h"

#include <nlohmann/json.hpp>

namespace nimbra {

void to_json(nlohmann::json& j, const SecurityWarning& w) {
  j = nlohmann::json{{"type", w.type},
                     {"severity", SeverityName(w.severity)},
                     {"title", w.title},
                     {"description", w.description}};
  // An empty context is left out rather than written as {}.
  if (!w.context.empty()) j["context"] = w.context;
}

void to_json(nlohmann::json& j, const SecurityAnalysisResult& r) {
  // Starting from an empty array makes a result with no warnings give "warnings": [] rather than
  // null.
  j = nlohmann::json{{"messageId", r.message_id},
                     {"warnings", nlohmann::json::array()},
                     {"maxSeverity", r.max_severity}};
  for (const SecurityWarning& w : r.warnings) j["warnings"].push_back(w);
}

}  // namespace nimbra
