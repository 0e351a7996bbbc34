// JSON of the account records (lower camel-case keys, RFC 3339 timestamps). Request decoding
// treats an absent or null key as "not given"; a key of the wrong type is an error
// (nlohmann's type_error), reported by the method binding.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/account_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const ServerSettings& s);
void from_json(const nlohmann::json& j, ServerSettings& s);
void to_json(nlohmann::json& j, const AccountDTO& a);
void from_json(const nlohmann::json& j, CreateAccountRequest& r);
void from_json(const nlohmann::json& j, UpdateAccountRequest& r);

}  // namespace nimbra
