// JSON of FolderDTO: lower camel-case keys, RFC 3339 times, "parentId" only when set.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/folder_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const FolderDTO& f);

}  // namespace nimbra
