// JSON of the filter-rule records (lower camel-case keys, RFC 3339 timestamps). Conditions and
// actions keep their own keys ("field", "operator", "value"; "type", "value"), which are also
// the keys of the rule's stored JSON columns. Request decoding treats an absent or null key as
// "not given"; a key of the wrong type, or a condition or action that is not an object of
// texts, is an error (nlohmann's type_error) that names the key.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/filter_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const FilterCondition& c);
void from_json(const nlohmann::json& j, FilterCondition& c);
void to_json(nlohmann::json& j, const FilterAction& a);
void from_json(const nlohmann::json& j, FilterAction& a);

void to_json(nlohmann::json& j, const FilterRuleDTO& r);
void to_json(nlohmann::json& j, const CreateFilterRuleRequest& r);
void from_json(const nlohmann::json& j, CreateFilterRuleRequest& r);
void from_json(const nlohmann::json& j, UpdateFilterRuleRequest& r);
void from_json(const nlohmann::json& j, ReorderFilterRulesRequest& r);
void to_json(nlohmann::json& j, const FilterPreviewRequest& r);
void from_json(const nlohmann::json& j, FilterPreviewRequest& r);
void to_json(nlohmann::json& j, const FilterPreviewResult& r);
void to_json(nlohmann::json& j, const ApplyFilterResult& r);

}  // namespace nimbra
