/*
 * Converts each AI request and response record to and from JSON, with one to_json/from_json pair
 * per record. nlohmann finds these functions by argument-dependent lookup because they sit in
 * namespace nimbra next to the records. Decoding first runs RequireObject on the value and then
 * reads each key with ReadMember into the matching field. Encoding writes every field under its
 * camel-case key, except that GenerateAIReplyRequest leaves out an empty style or history. Nested
 * values such as options and history are converted through nlohmann's container support.
 */
#include "backend/dto/ai_dto_json.h"

#include <nlohmann/json.hpp>

#include "backend/dto/json_read.h"

namespace nimbra {

void to_json(nlohmann::json& j, const AIUsageInfo& v) {
  j = {{"current", v.current}, {"limit", v.limit}, {"plan", v.plan}};
}
void from_json(const nlohmann::json& j, AIUsageInfo& v) {
  RequireObject(j, "AIUsageInfo");
  ReadMember(j, "current", v.current);
  ReadMember(j, "limit", v.limit);
  ReadMember(j, "plan", v.plan);
}

void to_json(nlohmann::json& j, const SuggestReplyOptionsRequest& v) {
  j = {{"messageId", v.message_id}};
}
void from_json(const nlohmann::json& j, SuggestReplyOptionsRequest& v) {
  RequireObject(j, "SuggestReplyOptionsRequest");
  ReadMember(j, "messageId", v.message_id);
}

void to_json(nlohmann::json& j, const SuggestReplyOptionsResponse& v) {
  j = {{"options", v.options}};
}
void from_json(const nlohmann::json& j, SuggestReplyOptionsResponse& v) {
  RequireObject(j, "SuggestReplyOptionsResponse");
  ReadMember(j, "options", v.options);
}

void to_json(nlohmann::json& j, const SuggestReplyRequest& v) {
  j = {{"messageId", v.message_id}, {"selectedOption", v.selected_option}};
}
void from_json(const nlohmann::json& j, SuggestReplyRequest& v) {
  RequireObject(j, "SuggestReplyRequest");
  ReadMember(j, "messageId", v.message_id);
  ReadMember(j, "selectedOption", v.selected_option);
}

void to_json(nlohmann::json& j, const SuggestReplyResponse& v) {
  j = {{"replyHtml", v.reply_html}};
}
void from_json(const nlohmann::json& j, SuggestReplyResponse& v) {
  RequireObject(j, "SuggestReplyResponse");
  ReadMember(j, "replyHtml", v.reply_html);
}

void to_json(nlohmann::json& j, const AIReplyHistoryEntry& v) {
  j = {{"role", v.role}, {"content", v.content}};
}
void from_json(const nlohmann::json& j, AIReplyHistoryEntry& v) {
  RequireObject(j, "AIReplyHistoryEntry");
  ReadMember(j, "role", v.role);
  ReadMember(j, "content", v.content);
}

void to_json(nlohmann::json& j, const GenerateAIReplyRequest& v) {
  j = {{"messageId", v.message_id}, {"userInstruction", v.user_instruction}};
  // An empty style or history is left out of the JSON rather than written as "" or [], so only
  // messageId and userInstruction are always present.
  if (!v.style.empty()) j["style"] = v.style;
  if (!v.history.empty()) j["history"] = v.history;
}
void from_json(const nlohmann::json& j, GenerateAIReplyRequest& v) {
  RequireObject(j, "GenerateAIReplyRequest");
  ReadMember(j, "messageId", v.message_id);
  ReadMember(j, "userInstruction", v.user_instruction);
  // style and history are read with the same ReadMember calls as the keys that are always written,
  // so a request that omits them goes through the same path.
  ReadMember(j, "style", v.style);
  ReadMember(j, "history", v.history);
}

void to_json(nlohmann::json& j, const GenerateAIReplyResponse& v) {
  j = {{"replyHtml", v.reply_html}};
}
void from_json(const nlohmann::json& j, GenerateAIReplyResponse& v) {
  RequireObject(j, "GenerateAIReplyResponse");
  ReadMember(j, "replyHtml", v.reply_html);
}

void to_json(nlohmann::json& j, const AICardContentResult& v) {
  j = {{"title", v.title}, {"description", v.description}};
}
void from_json(const nlohmann::json& j, AICardContentResult& v) {
  RequireObject(j, "AICardContentResult");
  ReadMember(j, "title", v.title);
  ReadMember(j, "description", v.description);
}

}  // namespace nimbra
