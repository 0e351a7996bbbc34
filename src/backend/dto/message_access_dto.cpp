/*
 * Converts stored message and attachment records into the records the user interface receives.
 * MessageToDTO unpacks the four stored JSON address lists through ParseAddressListJSON and splits
 * the stored References text with ParseReferences. Its attachments start empty; AttachmentToDTO
 * converts each attachment record on its own.
 */
#include "backend/dto/message_access_dto.h"

#include <cctype>

namespace nimbra {

// Scans in alternating runs: skip white space, then take the next run of non-space bytes as one
// identifier. For " <a@x> \t<b@y>" the result is {"<a@x>", "<b@y>"}; empty or all-space text gives
// nullopt.
std::optional<std::vector<std::string>> ParseReferences(const std::string& references) {
  std::vector<std::string> ids;
  size_t i = 0;
  while (i < references.size()) {
    while (i < references.size() && std::isspace(static_cast<unsigned char>(references[i]))) ++i;
    size_t start = i;
    while (i < references.size() && !std::isspace(static_cast<unsigned char>(references[i]))) ++i;
    // Trailing white space makes the last pass skip to the end and find an empty run, which this
    // check drops.
    if (i > start) ids.push_back(references.substr(start, i - start));
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

// The model's followup_* members feed the follow_up_* fields; each address list becomes nullopt
// when its stored text is empty, "[]" or not a JSON array.
MessageDTO MessageToDTO(const Message& m) {
  return MessageDTO{
      .id = m.id,
      .folder_id = m.folder_id,
      .account_id = m.account_id,
      .message_id = m.message_id,
      .uid = m.uid,
      .subject = m.subject,
      .from = {.name = m.from_name, .address = m.from_address},
      .to = ParseAddressListJSON(m.to_addresses),
      .cc = ParseAddressListJSON(m.cc_addresses),
      .bcc = ParseAddressListJSON(m.bcc_addresses),
      .reply_to = ParseAddressListJSON(m.reply_to),
      .in_reply_to = m.in_reply_to,
      .references = ParseReferences(m.references),
      .date = m.date,
      .size = m.size,
      .preview_text = m.preview_text,
      .body_text = m.body_text,
      .body_html = m.body_html,
      .is_read = m.is_read,
      .is_starred = m.is_starred,
      .is_answered = m.is_answered,
      .is_draft = m.is_draft,
      .is_deleted = m.is_deleted,
      .is_pinned = m.is_pinned,
      .has_attachments = m.has_attachments,
      .content_fetched = m.content_fetched,
      .category = m.category,
      .split_id = m.split_id,
      .snoozed_until = m.snoozed_until,
      .follow_up_remind_at = m.followup_remind_at,
      .follow_up_triggered_at = m.followup_triggered_at,
      .scheduled_send_at = m.scheduled_send_at,
      .attachments = {},
      .created_at = m.created_at,
      .updated_at = m.updated_at,
  };
}

// A plain copy; an empty content_id or file_path is kept here and only dropped when the record is
// written as JSON.
AttachmentDTO AttachmentToDTO(const Attachment& a) {
  return AttachmentDTO{.id = a.id,
                       .message_id = a.message_id,
                       .filename = a.filename,
                       .content_type = a.content_type,
                       .size = a.size,
                       .content_id = a.content_id,
                       .is_inline = a.is_inline,
                       .file_path = a.file_path};
}

}  // namespace nimbra
