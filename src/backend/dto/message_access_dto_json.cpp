/*
 * Turns message access records into JSON and reads the list and flag requests sent by the page.
 * Outgoing records use camel-case keys, write optional fields only when they hold a value, and
 * render address lists as arrays or null. Each request reader first resets the record to its
 * defaults, rejects non-objects, then reads only keys that are present and not null, clamping
 * numbers through ClampedInt and ClampedInt64 so an oversized or fractional value cannot overflow.
 */
#include "backend/dto/message_access_dto_json.h"

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/json_read.h"
#include "backend/dto/message_dto_json.h"

namespace nimbra {
namespace {

// An absent list becomes an explicit JSON null, so "to", "cc", "bcc" and "replyTo" are always
// present, unlike the optional timestamps.
nlohmann::json AddressList(const std::optional<std::vector<AddressDTO>>& list) {
  return list ? nlohmann::json(*list) : nlohmann::json(nullptr);
}

// Reads the list filters shared by both list requests; absent or null keys keep the default.
template <typename Request>
void ReadListFields(const nlohmann::json& j, Request& r) {
  // get_to throws type_error when the value is not a string; numbers are not turned into text.
  auto text = [&](const char* key, std::string& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(field);
  };
  // The converter is passed in so one lambda serves int fields (ClampedInt) and 64-bit fields
  // (ClampedInt64); "limit": 1e12 becomes 2147483647 and "offset": 2.7 becomes 2.
  auto number = [&](const char* key, auto& field, auto convert) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) field = convert(*it);
  };
  number("limit", r.limit, ClampedInt);
  number("offset", r.offset, ClampedInt);
  text("categoryFilter", r.category_filter);
  text("readFilter", r.read_filter);
  // Read with get_to, so a non-boolean value such as 1 or "true" throws type_error instead of
  // being coerced.
  if (auto it = j.find("hasAttachments"); it != j.end() && !it->is_null()) {
    it->get_to(r.has_attachments);
  }
  number("splitId", r.split_id, ClampedInt64);
}

}  // namespace

// "contentId" and "filePath" appear only when non-empty; the other keys are always written.
void to_json(nlohmann::json& j, const AttachmentDTO& a) {
  j = nlohmann::json{{"id", a.id},
                     {"messageId", a.message_id},
                     {"filename", a.filename},
                     {"contentType", a.content_type},
                     {"size", a.size},
                     {"isInline", a.is_inline}};
  if (!a.content_id.empty()) j["contentId"] = a.content_id;
  if (!a.file_path.empty()) j["filePath"] = a.file_path;
}

// "from" is written through AddressDTO's to_json, and the three fixed timestamps are always
// formatted, even when default.
void to_json(nlohmann::json& j, const MessageDTO& m) {
  j = nlohmann::json{
      {"id", m.id},
      {"folderId", m.folder_id},
      {"accountId", m.account_id},
      {"messageId", m.message_id},
      {"uid", m.uid},
      {"subject", m.subject},
      {"from", m.from},
      {"to", AddressList(m.to)},
      {"cc", AddressList(m.cc)},
      {"bcc", AddressList(m.bcc)},
      {"replyTo", AddressList(m.reply_to)},
      {"date", FormatRFC3339(m.date)},
      {"size", m.size},
      {"previewText", m.preview_text},
      {"bodyText", m.body_text},
      {"bodyHtml", m.body_html},
      {"isRead", m.is_read},
      {"isStarred", m.is_starred},
      {"isAnswered", m.is_answered},
      {"isDraft", m.is_draft},
      {"isDeleted", m.is_deleted},
      {"isPinned", m.is_pinned},
      {"hasAttachments", m.has_attachments},
      {"contentFetched", m.content_fetched},
      {"category", m.category},
      {"splitId", m.split_id},
      {"createdAt", FormatRFC3339(m.created_at)},
      {"updatedAt", FormatRFC3339(m.updated_at)},
  };
  // The keys below are written only when set, so the page sees them missing rather than empty or
  // null.
  if (!m.in_reply_to.empty()) j["inReplyTo"] = m.in_reply_to;
  if (m.references) j["references"] = *m.references;
  if (m.snoozed_until) j["snoozedUntil"] = FormatRFC3339(*m.snoozed_until);
  if (m.follow_up_remind_at) j["followUpRemindAt"] = FormatRFC3339(*m.follow_up_remind_at);
  if (m.follow_up_triggered_at) {
    j["followUpTriggeredAt"] = FormatRFC3339(*m.follow_up_triggered_at);
  }
  if (m.scheduled_send_at) j["scheduledSendAt"] = FormatRFC3339(*m.scheduled_send_at);
  if (!m.attachments.empty()) j["attachments"] = m.attachments;
}

void from_json(const nlohmann::json& j, MessageListRequest& r) {
  // The reset comes before RequireObject, so a reused request holds only defaults even when
  // decoding throws.
  r = MessageListRequest{};
  RequireObject(j, "message list request");
  // ClampedInt64 throws type_error for a non-number, such as a folder id sent as a string.
  if (auto it = j.find("folderId"); it != j.end() && !it->is_null()) {
    r.folder_id = ClampedInt64(*it);
  }
  ReadListFields(j, r);
}

void from_json(const nlohmann::json& j, UnifiedMessageListRequest& r) {
  r = UnifiedMessageListRequest{};
  RequireObject(j, "unified message list request");
  if (auto it = j.find("folderType"); it != j.end() && !it->is_null()) it->get_to(r.folder_type);
  ReadListFields(j, r);
}

// Each row goes through MessageListItemDTO's to_json; the limit and offset written are the values
// in the response.
void to_json(nlohmann::json& j, const MessageListResponse& r) {
  j = nlohmann::json{{"messages", r.messages},
                     {"totalCount", r.total_count},
                     {"limit", r.limit},
                     {"offset", r.offset}};
}

void to_json(nlohmann::json& j, const MessageStatsResult& r) {
  j = nlohmann::json{{"similarInFolder", r.similar_in_folder},
                     {"senderInFolder", r.sender_in_folder}};
}

void to_json(nlohmann::json& j, const UnifiedFolderCount& c) {
  j = nlohmann::json{{"folderType", c.folder_type},
                     {"messageCount", c.message_count},
                     {"unreadCount", c.unread_count}};
}

void to_json(nlohmann::json& j, const BulkCountResult& c) {
  j = nlohmann::json{{"total", c.total}, {"unread", c.unread}};
}

// Each flag stays nullopt unless its key holds a value, and a non-boolean throws; {"isRead":
// false} sets only is_read, to false, leaving the other two unchanged.
void from_json(const nlohmann::json& j, UpdateFlagsRequest& r) {
  r = UpdateFlagsRequest{};
  RequireObject(j, "flags request");
  auto flag = [&](const char* key, std::optional<bool>& field) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) field = it->get<bool>();
  };
  flag("isRead", r.is_read);
  flag("isStarred", r.is_starred);
  flag("isPinned", r.is_pinned);
}

}  // namespace nimbra
