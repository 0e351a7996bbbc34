// Full-text search as the user interface asks for it and receives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/dto/message_dto.h"

namespace nimbra {

struct SearchRequest {
  std::string query{};
  int64_t folder_id = 0;   // restrict to one folder when above 0
  int64_t account_id = 0;  // restrict to one account when above 0
  int limit = 0;           // 50 when 0 or less
  int offset = 0;
  std::string sort_by{};     // "date", else relevance
  std::string sort_order{};  // "asc" or "desc"
};

// A list item with the extract that matched; matches are inside "<mark>" and "</mark>", cut
// parts show as "...". Apart from the markers the snippet is stored text: show it as text.
struct SearchResultItem {
  MessageListItemDTO item{};
  std::string snippet{};
};

struct SearchResponse {
  std::vector<SearchResultItem> results{};
  int64_t total_count = 0;
};

}  // namespace nimbra
