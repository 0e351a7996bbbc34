// One row of `attachments`: the metadata of one attachment of a stored message. NULL text
// columns read as empty text.
#pragma once

#include <cstdint>
#include <string>

#include "backend/core/time_format.h"

namespace nimbra {

struct Attachment {
  int64_t id = 0;
  int64_t message_id = 0;
  std::string filename{};
  std::string content_type{};
  int64_t size = 0;
  std::string content_id{};
  bool is_inline = false;
  std::string file_path{};  // the cached copy; empty when not cached
  Timestamp created_at{};   // unset creates the current time

  friend bool operator==(const Attachment&, const Attachment&) = default;
};

}  // namespace nimbra
