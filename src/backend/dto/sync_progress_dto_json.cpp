/*
 * Encodes a sync progress event. Four keys are always written, and each optional text key is left
 * out when its string is empty.
 */
#include "backend/dto/sync_progress_dto_json.h"

#include <nlohmann/json.hpp>

namespace nimbra {

void to_json(nlohmann::json& j, const SyncProgressEvent& e) {
  j = nlohmann::json{{"accountId", e.account_id},
                     {"status", e.status},
                     {"currentCount", e.current_count},
                     {"totalCount", e.total_count}};
  // An empty string means unset here, so these keys are missing rather than "".
  if (!e.folder_path.empty()) j["folderPath"] = e.folder_path;
  if (!e.message.empty()) j["message"] = e.message;
  if (!e.error_detail.empty()) j["errorDetail"] = e.error_detail;
  if (!e.error_type.empty()) j["errorType"] = e.error_type;
}

}  // namespace nimbra
