/*
 * Decodes the snooze, follow-up and clean-up requests and encodes the similar-message and clean-up
 * results, with camelCase keys on the JSON side. Each reader looks members up with FindMember and
 * builds a fresh record, so every field a request omits ends up at its zero or empty value. Times
 * arrive as strings parsed by ParseTimestamp and leave through FormatRFC3339.
 */
#include "backend/dto/upkeep_dto_json.h"

#include <string>

#include <nlohmann/json.hpp>

#include "backend/dto/json_int.h"
#include "backend/dto/json_read.h"

namespace nimbra {
namespace {

// An absent member gives a default Timestamp. A value that is not a string, or that cannot be
// parsed, throws json::type_error 302, and the message carries the parser's own error text.
Timestamp ReadTime(const nlohmann::json& j, const char* key) {
  const nlohmann::json* v = FindMember(j, key);
  if (v == nullptr) return Timestamp{};
  if (!v->is_string()) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " must be a text", v);
  }
  auto parsed = ParseTimestamp(v->get<std::string>());
  if (!parsed) {
    throw nlohmann::json::type_error::create(
        302, std::string(key) + " is not a timestamp: " + parsed.error().Text(), v);
  }
  return *parsed;
}

// Unlike ReadIDs and ReadTime, this makes no type check: any value that is present goes straight
// to ClampedInt64, and absence gives 0.
int64_t ReadID(const nlohmann::json& j, const char* key) {
  const nlohmann::json* v = FindMember(j, key);
  return v == nullptr ? 0 : ClampedInt64(*v);
}

// An absent member gives an empty list, and a value that is not a list throws; each element goes
// through ClampedInt64.
std::vector<int64_t> ReadIDs(const nlohmann::json& j, const char* key) {
  std::vector<int64_t> ids;
  const nlohmann::json* v = FindMember(j, key);
  if (v == nullptr) return ids;
  if (!v->is_array()) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " must be a list", v);
  }
  for (const auto& id : *v) ids.push_back(ClampedInt64(id));
  return ids;
}

}  // namespace

void from_json(const nlohmann::json& j, SnoozeMessageRequest& r) {
  RequireObject(j, "snooze request");
  // Replacing r as a whole resets every field the JSON lacks, and the designated initializers must
  // follow the record's declaration order.
  r = SnoozeMessageRequest{.message_id = ReadID(j, "messageId"),
                           .until_time = ReadTime(j, "untilTime")};
}

void from_json(const nlohmann::json& j, SnoozeMessagesRequest& r) {
  RequireObject(j, "snooze request");
  r = SnoozeMessagesRequest{.message_ids = ReadIDs(j, "messageIds"),
                            .until_time = ReadTime(j, "untilTime")};
}

void from_json(const nlohmann::json& j, SetFollowUpRequest& r) {
  RequireObject(j, "follow-up request");
  r = SetFollowUpRequest{.message_id = ReadID(j, "messageId"),
                         .remind_at = ReadTime(j, "remindAt")};
}

void from_json(const nlohmann::json& j, SetFollowUpsRequest& r) {
  RequireObject(j, "follow-up request");
  r = SetFollowUpsRequest{.message_ids = ReadIDs(j, "messageIds"),
                          .remind_at = ReadTime(j, "remindAt")};
}

void from_json(const nlohmann::json& j, CleanupSelectedRequest& r) {
  RequireObject(j, "cleanup request");
  // Starting from a fresh record empties from_address and subjects before the optional reads below
  // fill them.
  r = CleanupSelectedRequest{.account_id = ReadID(j, "accountId")};
  // get_to uses nlohmann's own conversion, so a fromAddress that is not a string, or a subjects
  // value that is not a list of strings, throws json::type_error.
  if (const nlohmann::json* v = FindMember(j, "fromAddress")) v->get_to(r.from_address);
  if (const nlohmann::json* v = FindMember(j, "subjects")) v->get_to(r.subjects);
}

void to_json(nlohmann::json& j, const SimilarMessagesResult& r) {
  j = nlohmann::json{{"count", r.count},
                     {"fromAddress", r.from_address},
                     {"fromName", r.from_name},
                     {"subject", r.subject},
                     {"messageIds", r.message_ids}};
}

void to_json(nlohmann::json& j, const SenderCleanupInfoDTO& r) {
  j = nlohmann::json{{"fromAddress", r.from_address},
                     {"fromName", r.from_name},
                     {"senderInFolder", r.sender_in_folder},
                     {"similarInFolder", r.similar_in_folder},
                     {"subject", r.subject}};
}

void to_json(nlohmann::json& j, const SenderSubjectGroupDTO& r) {
  // Both dates are formatted even when they still hold a default Timestamp.
  j = nlohmann::json{{"subject", r.subject},
                     {"count", r.count},
                     {"oldestDate", FormatRFC3339(r.oldest_date)},
                     {"newestDate", FormatRFC3339(r.newest_date)},
                     {"previewText", r.preview_text},
                     {"messageIds", r.message_ids}};
}

void to_json(nlohmann::json& j, const CleanupResultDTO& r) {
  j = nlohmann::json{{"deletedCount", r.deleted_count}};
}

}  // namespace nimbra
