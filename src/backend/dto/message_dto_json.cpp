/*
 * Writes addresses and message-list rows as JSON and reads an address back. List rows keep "to"
 * present as an array or null, while the four optional timestamps are written only when set.
 */
#include "backend/dto/message_dto_json.h"

#include <nlohmann/json.hpp>

namespace nimbra {

void to_json(nlohmann::json& j, const AddressDTO& a) {
  j = nlohmann::json{{"name", a.name}, {"address", a.address}};
}

// value() gives an empty string for a missing key but throws type_error when j is not an object or
// the key holds null or a non-string.
void from_json(const nlohmann::json& j, AddressDTO& a) {
  a.name = j.value("name", std::string());
  a.address = j.value("address", std::string());
}

void to_json(nlohmann::json& j, const MessageListItemDTO& m) {
  j = nlohmann::json{
      {"id", m.id},
      {"folderId", m.folder_id},
      {"accountId", m.account_id},
      {"subject", m.subject},
      {"from", m.from},
      {"to", m.to ? nlohmann::json(*m.to) : nlohmann::json(nullptr)},
      {"date", FormatRFC3339(m.date)},
      {"size", m.size},
      {"previewText", m.preview_text},
      {"isRead", m.is_read},
      {"isStarred", m.is_starred},
      {"isAnswered", m.is_answered},
      {"isPinned", m.is_pinned},
      {"hasAttachments", m.has_attachments},
      {"contentFetched", m.content_fetched},
      {"category", m.category},
      {"splitId", m.split_id},
      {"updatedAt", FormatRFC3339(m.updated_at)},
      {"movedAt", FormatRFC3339(m.moved_at)},
  };
  // Unset optional timestamps are omitted; "updatedAt" and "movedAt" above are always written.
  if (m.snoozed_until) j["snoozedUntil"] = FormatRFC3339(*m.snoozed_until);
  if (m.follow_up_remind_at) j["followUpRemindAt"] = FormatRFC3339(*m.follow_up_remind_at);
  if (m.follow_up_triggered_at) {
    j["followUpTriggeredAt"] = FormatRFC3339(*m.follow_up_triggered_at);
  }
  if (m.scheduled_send_at) j["scheduledSendAt"] = FormatRFC3339(*m.scheduled_send_at);
}

}  // namespace nimbra
