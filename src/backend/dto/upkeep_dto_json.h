// JSON of the snooze, follow-up and sender clean-up records (lower camel-case keys, RFC 3339
// timestamps). Request decoding treats an absent or null key as not given; a value of the wrong
// type, or a time that is no timestamp, is an error (nlohmann's type_error) naming the key.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/upkeep_dto.h"

namespace nimbra {

void from_json(const nlohmann::json& j, SnoozeMessageRequest& r);
void from_json(const nlohmann::json& j, SnoozeMessagesRequest& r);
void from_json(const nlohmann::json& j, SetFollowUpRequest& r);
void from_json(const nlohmann::json& j, SetFollowUpsRequest& r);
void from_json(const nlohmann::json& j, CleanupSelectedRequest& r);
void to_json(nlohmann::json& j, const SimilarMessagesResult& r);
void to_json(nlohmann::json& j, const SenderCleanupInfoDTO& r);
void to_json(nlohmann::json& j, const SenderSubjectGroupDTO& r);
void to_json(nlohmann::json& j, const CleanupResultDTO& r);

}  // namespace nimbra
