// The signed endpoints of the online service: AI writing assistance and the update check.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/services/nimbra_api_client.h"

namespace nimbra {

// Shared path of the AI endpoints: a signed POST whose usage headers are recorded, whose 429 maps
// to ErrAIUsageLimit, and whose 200 body must be a JSON object; callers then pick their members
// out of it.
Result<nlohmann::json> NimbraAPIClient::AICall(const Context& ctx, const std::string& path,
                                               const nlohmann::json& body,
                                               std::string_view error_log) {
  auto response = DoHKDFRequest(ctx, "POST", path, &body);
  if (!response) return Fail(response.error());
  // A refused call still reports where the user stands.
  UpdateAIUsageFromHeaders(response->headers);
  // The usage limit gets its own error so callers can tell it apart from other statuses, which all
  // become a generic status error.
  if (response->status == 429) return Fail(ErrAIUsageLimit);
  if (response->status != 200) {
    // The body of a failed call goes only to the log under the caller's message, not into the
    // returned error.
    logger_->Error(error_log,
                   {{"status", static_cast<int64_t>(response->status)}, {"body", response->body}});
    return Fail(fmt::format("API returned status {}", response->status));
  }
  // Parsing without exceptions marks invalid JSON as discarded, so both bad text and a non-object
  // body such as an array give the same error.
  auto parsed = nlohmann::json::parse(response->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return Fail("unmarshal response: not a JSON object");
  return parsed;
}

namespace {

// The text under `key`, or an "unmarshal response" error when it has another type.
Result<std::string> TextMember(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // A missing or null member reads as an empty string, not an error; only a present value of
  // another type fails.
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail(fmt::format("unmarshal response: \"{}\" is not a string", key));
  return it->get<std::string>();
}

}  // namespace

Result<std::vector<std::string>> NimbraAPIClient::SuggestReplyOptions(
    const Context& ctx, const std::string& subject, const std::string& body_text) {
  auto answer =
      AICall(ctx, "/v1/client/ai/suggest-reply-options",
             {{"subject", subject}, {"body_text", body_text}}, "AI suggest-reply-options error");
  if (!answer) return Fail(answer.error());
  std::vector<std::string> options;
  auto it = answer->find("options");
  // A missing or null list gives no options instead of failing.
  if (it == answer->end() || it->is_null()) return options;
  if (!it->is_array()) return Fail("unmarshal response: \"options\" is not a list");
  // One non-string element fails the whole call, so no partial list is returned.
  for (const auto& option : *it) {
    if (!option.is_string()) return Fail("unmarshal response: an option is not a string");
    options.push_back(option.get<std::string>());
  }
  return options;
}

Result<std::string> NimbraAPIClient::SuggestReply(const Context& ctx, const std::string& subject,
                                                  const std::string& body_text,
                                                  const std::string& selected_option) {
  auto answer =
      AICall(ctx, "/v1/client/ai/suggest-reply",
             {{"subject", subject}, {"body_text", body_text}, {"selected_option", selected_option}},
             "AI suggest-reply error");
  if (!answer) return Fail(answer.error());
  return TextMember(*answer, "reply_html");
}

Result<std::string> NimbraAPIClient::GenerateReply(const Context& ctx, const std::string& subject,
                                                   const std::string& body_text,
                                                   const std::string& instruction,
                                                   const std::string& style,
                                                   const std::vector<AIReplyHistoryItem>& history) {
  nlohmann::json body = {
      {"subject", subject}, {"body_text", body_text}, {"user_instruction", instruction}};
  // Style and history are left out of the request when empty; history entries keep their order.
  if (!style.empty()) body["style"] = style;
  if (!history.empty()) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : history)
      entries.push_back({{"role", entry.role}, {"content", entry.content}});
    body["history"] = std::move(entries);
  }
  auto answer = AICall(ctx, "/v1/client/ai/generate-reply", body, "AI generate-reply error");
  if (!answer) return Fail(answer.error());
  return TextMember(*answer, "reply_html");
}

Result<AICardContent> NimbraAPIClient::GenerateCardContent(const Context& ctx,
                                                           const std::string& subject,
                                                           const std::string& body_text) {
  auto answer =
      AICall(ctx, "/v1/client/ai/generate-card-content",
             {{"subject", subject}, {"body_text", body_text}}, "AI generate-card-content error");
  if (!answer) return Fail(answer.error());
  AICardContent card;
  // The first member of the wrong type aborts and returns its error; missing members leave an
  // empty title or description.
  NIMBRA_ASSIGN_OR_RETURN(card.title, TextMember(*answer, "title"));
  NIMBRA_ASSIGN_OR_RETURN(card.description, TextMember(*answer, "description"));
  return card;
}

Result<UpdateCheckResponse> NimbraAPIClient::CheckForUpdates(const Context& ctx,
                                                             std::string_view platform,
                                                             std::string_view arch,
                                                             std::string_view version) {
  // Unsigned GET with no body; the values are placed in the query exactly as given, and the usage
  // headers are not read for this call.
  auto response =
      DoHKDFRequest(ctx, "GET",
                    fmt::format("/v1/client/updates/check?platform={}&arch={}&version={}", platform,
                                arch, version),
                    nullptr);
  if (!response) return Fail(response.error());
  if (response->status != 200)
    return Fail(fmt::format("update check failed with status {}", response->status));
  try {
    // Unlike AICall, parsing here throws on invalid JSON, and value() throws when the body is not
    // an object or a member has the wrong type; both are caught below.
    const auto j = nlohmann::json::parse(response->body);
    UpdateCheckResponse out;
    // Missing members fall back to these defaults, so an empty object reads as no update
    // available.
    out.update_available = j.value("update_available", false);
    out.version = j.value("version", "");
    out.release_notes = j.value("release_notes", "");
    out.release_notes_es = j.value("release_notes_es", "");
    out.mandatory = j.value("mandatory", false);
    out.download_url = j.value("download_url", "");
    out.sha256 = j.value("sha256", "");
    out.signature = j.value("signature", "");
    return out;
  } catch (const nlohmann::json::exception& err) {
    return Fail(fmt::format("unmarshal update response: {}", err.what()));
  }
}

}  // namespace nimbra
