// JSON of the compose records (lower camel-case keys, RFC 3339 timestamps).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/compose_dto.h"

namespace nimbra {

// AttachmentInput has both directions because PrepareComposeResult writes attachments and the
// compose requests read them back.
void from_json(const nlohmann::json& j, PrepareComposeRequest& r);
void to_json(nlohmann::json& j, const PrepareComposeResult& r);
void from_json(const nlohmann::json& j, AttachmentInput& a);
void to_json(nlohmann::json& j, const AttachmentInput& a);
void from_json(const nlohmann::json& j, SendMessageRequest& r);
void to_json(nlohmann::json& j, const SendMessageResult& r);
void from_json(const nlohmann::json& j, SaveDraftRequest& r);
// Reads every SaveDraftRequest key and then sendAt, which must be RFC 3339 text.
void from_json(const nlohmann::json& j, ScheduleSendRequest& r);
void to_json(nlohmann::json& j, const ScheduleSendResult& r);
void from_json(const nlohmann::json& j, RescheduleRequest& r);

}  // namespace nimbra
