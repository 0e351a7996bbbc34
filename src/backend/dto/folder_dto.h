// A mail folder as the user interface sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/core/time_format.h"
#include "backend/models/folder.h"

namespace nimbra {

struct FolderDTO {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string name{};
  std::string full_path{};
  std::string folder_type{};
  std::optional<int64_t> parent_id{};
  int64_t message_count = 0;
  int64_t unread_count = 0;
  int sort_order = 0;
  bool is_visible = false;
  Timestamp created_at{};
  Timestamp updated_at{};
};

// The record's fields, counts as stored in the folder row.
FolderDTO FolderToDTO(const Folder& folder);

}  // namespace nimbra
