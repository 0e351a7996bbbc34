// JSON of the search records. A result item carries the list item's keys at its top level plus
// "snippet".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/search_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const SearchRequest& r);
// Absent keys keep their defaults; a key of the wrong type is an error (nlohmann's type_error).
void from_json(const nlohmann::json& j, SearchRequest& r);
void to_json(nlohmann::json& j, const SearchResultItem& item);
void to_json(nlohmann::json& j, const SearchResponse& r);

}  // namespace nimbra
