// JSON of the mail organisation records (lower camel-case keys, RFC 3339 timestamps). A filter
// condition is {"field", "operator", "value"}, a filter group {"conditions": [...]}. Request
// decoding treats an absent or null key as not given; a value of the wrong type is an error
// (nlohmann's type_error) that names the offending key.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/organise_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const SplitFilterCondition& c);
void from_json(const nlohmann::json& j, SplitFilterCondition& c);
void to_json(nlohmann::json& j, const SplitFilter& f);
void from_json(const nlohmann::json& j, SplitFilter& f);

void to_json(nlohmann::json& j, const SenderOverrideDTO& d);
void from_json(const nlohmann::json& j, SetSenderOverrideRequest& r);
void to_json(nlohmann::json& j, const InboxSplitDTO& d);
void from_json(const nlohmann::json& j, CreateInboxSplitRequest& r);
void from_json(const nlohmann::json& j, UpdateSplitInfoRequest& r);
void from_json(const nlohmann::json& j, ReorderSplitsRequest& r);
void from_json(const nlohmann::json& j, AddFilterToSplitRequest& r);
void from_json(const nlohmann::json& j, AddFilterToCategoryRequest& r);
void to_json(nlohmann::json& j, const SplitTabCountDTO& d);

}  // namespace nimbra
