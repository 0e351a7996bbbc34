// One row of `folders`: a mail folder of an account as the local store knows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/core/time_format.h"

namespace nimbra {

struct Folder {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string name{};
  std::string full_path{};
  // "inbox", "sent", "drafts", "trash", "junk", "archive" or "normal"; empty creates "normal".
  std::string folder_type{};
  std::optional<int64_t> parent_id{};
  int64_t uidvalidity = 0;
  int64_t uidnext = 0;
  int message_count = 0;
  int unread_count = 0;
  int64_t highest_modseq = 0;
  int sort_order = 0;
  bool is_visible = false;  // false creates a visible folder (the column's default)
  Timestamp created_at{};   // unset creates the current time
  Timestamp updated_at{};

  friend bool operator==(const Folder&, const Folder&) = default;
};

}  // namespace nimbra
