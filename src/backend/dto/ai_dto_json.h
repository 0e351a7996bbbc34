// JSON of the AI records (keys exact: "messageId", "selectedOption", "replyHtml", ...).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/ai_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const AIUsageInfo& v);
void from_json(const nlohmann::json& j, AIUsageInfo& v);
void to_json(nlohmann::json& j, const SuggestReplyOptionsRequest& v);
void from_json(const nlohmann::json& j, SuggestReplyOptionsRequest& v);
void to_json(nlohmann::json& j, const SuggestReplyOptionsResponse& v);
void from_json(const nlohmann::json& j, SuggestReplyOptionsResponse& v);
void to_json(nlohmann::json& j, const SuggestReplyRequest& v);
void from_json(const nlohmann::json& j, SuggestReplyRequest& v);
void to_json(nlohmann::json& j, const SuggestReplyResponse& v);
void from_json(const nlohmann::json& j, SuggestReplyResponse& v);
void to_json(nlohmann::json& j, const AIReplyHistoryEntry& v);
void from_json(const nlohmann::json& j, AIReplyHistoryEntry& v);
// The encoder for GenerateAIReplyRequest is the only one here that leaves keys out: style and
// history are omitted when empty.
void to_json(nlohmann::json& j, const GenerateAIReplyRequest& v);
void from_json(const nlohmann::json& j, GenerateAIReplyRequest& v);
void to_json(nlohmann::json& j, const GenerateAIReplyResponse& v);
void from_json(const nlohmann::json& j, GenerateAIReplyResponse& v);
void to_json(nlohmann::json& j, const AICardContentResult& v);
void from_json(const nlohmann::json& j, AICardContentResult& v);

}  // namespace nimbra
