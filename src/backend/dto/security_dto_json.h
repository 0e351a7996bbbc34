// JSON of the security analysis records (lower camel-case keys; a warning's context is left out
// when empty).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/security_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const SecurityWarning& w);
void to_json(nlohmann::json& j, const SecurityAnalysisResult& r);

}  // namespace nimbra
