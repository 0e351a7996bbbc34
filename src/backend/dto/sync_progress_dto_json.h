// JSON of SyncProgressEvent: "folderPath", "message", "errorDetail" and "errorType" are left out
// when empty.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/sync_progress_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const SyncProgressEvent& e);

}  // namespace nimbra
