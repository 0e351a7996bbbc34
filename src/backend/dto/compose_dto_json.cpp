/*
 * Decodes the compose, send, draft and schedule requests and encodes their results. Every request
 * decoder resets its record, requires an object and then reads keys. The three message requests
 * share ReadComposed for the ComposedMessage part, then ReadDraftID, and the schedule request also
 * reads sendAt. Ids are found with FindMember and converted with ClampedInt64, and sendAt is
 * parsed by ParseTimestamp, with a parse failure raised as a type_error. The encoders leave out
 * empty texts, empty lists and zero ids, except for the few keys each one writes every time.
 */
#include "backend/dto/compose_dto_json.h"

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/json_read.h"
#include "backend/dto/message_dto_json.h"

namespace nimbra {
namespace {

Timestamp ReadTimestamp(const nlohmann::json& v, const char* key) {
  // get<std::string> throws nlohmann's own type_error when sendAt is not a string, before any
  // parsing is tried.
  auto parsed = ParseTimestamp(v.get<std::string>());
  if (!parsed) {
    // The message joins the key with ParseTimestamp's error text, as in "sendAt is not a
    // timestamp: " followed by that text.
    throw nlohmann::json::type_error::create(
        302, std::string(key) + " is not a timestamp: " + parsed.error().Text(), &v);
  }
  return *parsed;
}

void ReadComposed(const nlohmann::json& j, ComposedMessage& m) {
  // Unlike the keys read with ReadMember, accountId has no type check here, and the value goes
  // straight to ClampedInt64.
  if (const nlohmann::json* v = FindMember(j, "accountId")) m.account_id = ClampedInt64(*v);
  ReadMember(j, "to", m.to);
  ReadMember(j, "cc", m.cc);
  ReadMember(j, "bcc", m.bcc);
  ReadMember(j, "subject", m.subject);
  ReadMember(j, "bodyText", m.body_text);
  ReadMember(j, "bodyHtml", m.body_html);
  ReadMember(j, "inReplyTo", m.in_reply_to);
  ReadMember(j, "references", m.references);
  ReadMember(j, "attachments", m.attachments);
}

void ReadDraftID(const nlohmann::json& j, std::optional<int64_t>& id) {
  if (const nlohmann::json* v = FindMember(j, "draftId")) id = ClampedInt64(*v);
}

}  // namespace

void from_json(const nlohmann::json& j, PrepareComposeRequest& r) {
  // The reset comes before the object check, so a rejected input still leaves r at its defaults.
  r = PrepareComposeRequest{};
  RequireObject(j, "compose request");
  if (const nlohmann::json* v = FindMember(j, "messageId")) r.message_id = ClampedInt64(*v);
  ReadMember(j, "composeType", r.compose_type);
}

void to_json(nlohmann::json& j, const PrepareComposeResult& r) {
  j = nlohmann::json{{"subject", r.subject}, {"bodyText", r.body_text}};
  if (!r.to.empty()) j["to"] = r.to;
  if (!r.cc.empty()) j["cc"] = r.cc;
  if (!r.body_html.empty()) j["bodyHtml"] = r.body_html;
  if (!r.in_reply_to.empty()) j["inReplyTo"] = r.in_reply_to;
  if (!r.references.empty()) j["references"] = r.references;
  if (!r.attachments.empty()) j["attachments"] = r.attachments;
}

void from_json(const nlohmann::json& j, AttachmentInput& a) {
  a = AttachmentInput{};
  RequireObject(j, "attachment");
  ReadMember(j, "filePath", a.file_path);
  if (const nlohmann::json* v = FindMember(j, "attachmentId")) a.attachment_id = ClampedInt64(*v);
  ReadMember(j, "filename", a.filename);
  ReadMember(j, "isInline", a.is_inline);
  ReadMember(j, "contentId", a.content_id);
}

void to_json(nlohmann::json& j, const AttachmentInput& a) {
  j = nlohmann::json{{"filePath", a.file_path}, {"filename", a.filename}};
  // An attachment_id of 0 is left out, and from_json reads a missing key back as 0, so the value
  // survives a round trip.
  if (a.attachment_id != 0) j["attachmentId"] = a.attachment_id;
  if (a.is_inline) j["isInline"] = true;
  if (!a.content_id.empty()) j["contentId"] = a.content_id;
}

void from_json(const nlohmann::json& j, SendMessageRequest& r) {
  r = SendMessageRequest{};
  RequireObject(j, "send request");
  // r is passed as its ComposedMessage base, so ReadComposed fills only the shared fields, and
  // draftId is read afterwards.
  ReadComposed(j, r);
  ReadDraftID(j, r.draft_id);
}

void to_json(nlohmann::json& j, const SendMessageResult& r) {
  j = nlohmann::json{{"success", r.success}, {"message", r.message}};
  if (!r.message_id.empty()) j["messageId"] = r.message_id;
  // A sent_message_id of 0 is left out, so a failed send carries only success and message, plus
  // messageId if it is set.
  if (r.sent_message_id != 0) j["sentMessageId"] = r.sent_message_id;
}

void from_json(const nlohmann::json& j, SaveDraftRequest& r) {
  r = SaveDraftRequest{};
  RequireObject(j, "draft request");
  ReadComposed(j, r);
  ReadDraftID(j, r.draft_id);
}

void from_json(const nlohmann::json& j, ScheduleSendRequest& r) {
  r = ScheduleSendRequest{};
  RequireObject(j, "schedule request");
  ReadComposed(j, r);
  ReadDraftID(j, r.draft_id);
  // Without sendAt, send_at stays a default-constructed Timestamp.
  if (const nlohmann::json* v = FindMember(j, "sendAt")) r.send_at = ReadTimestamp(*v, "sendAt");
}

void to_json(nlohmann::json& j, const ScheduleSendResult& r) {
  j = nlohmann::json{{"draftId", r.draft_id}, {"scheduledAt", FormatRFC3339(r.scheduled_at)}};
}

void from_json(const nlohmann::json& j, RescheduleRequest& r) {
  r = RescheduleRequest{};
  RequireObject(j, "reschedule request");
  if (const nlohmann::json* v = FindMember(j, "draftId")) r.draft_id = ClampedInt64(*v);
  if (const nlohmann::json* v = FindMember(j, "sendAt")) r.send_at = ReadTimestamp(*v, "sendAt");
}

}  // namespace nimbra
