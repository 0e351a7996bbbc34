// Messages as the user interface receives them in lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"
#include "backend/models/message.h"

namespace nimbra {

struct AddressDTO {
  std::string name{};
  std::string address{};
  bool operator==(const AddressDTO&) const = default;
};

// One row of a message list.
struct MessageListItemDTO {
  int64_t id = 0;
  int64_t folder_id = 0;
  int64_t account_id = 0;
  std::string subject{};
  AddressDTO from{};
  std::optional<std::vector<AddressDTO>> to{};  // null when the stored list is empty or "[]"
  Timestamp date{};
  int64_t size = 0;
  std::string preview_text{};
  bool is_read = false;
  bool is_starred = false;
  bool is_answered = false;
  bool is_pinned = false;
  bool has_attachments = false;
  bool content_fetched = false;
  int64_t category = 0;
  int64_t split_id = 0;
  std::optional<Timestamp> snoozed_until{};
  std::optional<Timestamp> follow_up_remind_at{};
  std::optional<Timestamp> follow_up_triggered_at{};
  std::optional<Timestamp> scheduled_send_at{};
  Timestamp updated_at{};
  Timestamp moved_at{};
};

// A stored JSON address list: absent for empty text or "[]"; text that does not parse gives
// the entries read before the fault (possibly none), never an error.
std::optional<std::vector<AddressDTO>> ParseAddressListJSON(const std::string& text);

MessageListItemDTO MessageToListItem(const Message& message);

}  // namespace nimbra
