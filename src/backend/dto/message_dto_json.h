// JSON of the message list records (lower camel-case keys, RFC 3339 timestamps).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/message_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const AddressDTO& a);
void from_json(const nlohmann::json& j, AddressDTO& a);
void to_json(nlohmann::json& j, const MessageListItemDTO& m);

}  // namespace nimbra
