// JSON of the message access and action records (lower camel-case keys, RFC 3339 timestamps).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/message_access_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const AttachmentDTO& a);
void to_json(nlohmann::json& j, const MessageDTO& m);
void from_json(const nlohmann::json& j, MessageListRequest& r);
void from_json(const nlohmann::json& j, UnifiedMessageListRequest& r);
void to_json(nlohmann::json& j, const MessageListResponse& r);
void to_json(nlohmann::json& j, const MessageStatsResult& r);
void to_json(nlohmann::json& j, const UnifiedFolderCount& c);
void to_json(nlohmann::json& j, const BulkCountResult& c);
void from_json(const nlohmann::json& j, UpdateFlagsRequest& r);

}  // namespace nimbra
