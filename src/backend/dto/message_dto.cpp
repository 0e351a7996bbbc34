/*
 * Builds message-list rows from stored messages and decodes address lists stored as JSON text.
 * ParseAddressListJSON does not throw on bad input: malformed text, a non-array, or a non-object
 * first entry all give nullopt, and unreadable fields inside an entry become empty strings.
 */
#include "backend/dto/message_dto.h"

#include <nlohmann/json.hpp>

namespace nimbra {

std::optional<std::vector<AddressDTO>> ParseAddressListJSON(const std::string& text) {
  if (text.empty() || text == "[]") return std::nullopt;
  // With exceptions disabled, text that does not parse yields a discarded value, which is not an
  // array, so the whole list is nullopt rather than a partial one.
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<AddressDTO> list;
  for (const auto& entry : parsed) {
    // Stored lists come from mail: an entry of another shape ends the list, it never throws.
    if (!entry.is_object()) break;
    AddressDTO address;
    // A missing or non-string name or address leaves that field empty but keeps the entry;
    // [{"address":"a@b"}, 5, {"name":"x"}] gives one entry with address "a@b".
    if (auto it = entry.find("name"); it != entry.end() && it->is_string()) {
      address.name = it->get<std::string>();
    }
    if (auto it = entry.find("address"); it != entry.end() && it->is_string()) {
      address.address = it->get<std::string>();
    }
    list.push_back(std::move(address));
  }
  // Reached with an empty list when the first entry is not an object, e.g. [1].
  if (list.empty()) return std::nullopt;
  return list;
}

// Copies only the fields a list row shows; bodies, cc, bcc and reply-to are not read, and only the
// "to" list is parsed.
MessageListItemDTO MessageToListItem(const Message& m) {
  return MessageListItemDTO{
      .id = m.id,
      .folder_id = m.folder_id,
      .account_id = m.account_id,
      .subject = m.subject,
      .from = {.name = m.from_name, .address = m.from_address},
      .to = ParseAddressListJSON(m.to_addresses),
      .date = m.date,
      .size = m.size,
      .preview_text = m.preview_text,
      .is_read = m.is_read,
      .is_starred = m.is_starred,
      .is_answered = m.is_answered,
      .is_pinned = m.is_pinned,
      .has_attachments = m.has_attachments,
      .content_fetched = m.content_fetched,
      .category = m.category,
      .split_id = m.split_id,
      .snoozed_until = m.snoozed_until,
      .follow_up_remind_at = m.followup_remind_at,
      .follow_up_triggered_at = m.followup_triggered_at,
      .scheduled_send_at = m.scheduled_send_at,
      .updated_at = m.updated_at,
      .moved_at = m.moved_at,
  };
}

}  // namespace nimbra
