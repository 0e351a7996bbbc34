/*
 * Builds the text sent to the AI service and relays its answers. Each request loads the stored
 * message, checks that AI is allowed for its account, masks address-like words in subject and
 * body, caps the body, then calls the API client. The three reply operations share PrepareReply;
 * GenerateCardContent repeats the same steps with its own messages, and client errors pass through
 * AIFailure.
 */
#include "backend/services/ai_assistant.h"

#include <fmt/format.h>

#include "backend/repository/account_repository.h"
#include "backend/repository/account_settings_repository.h"
#include "backend/repository/message_repository.h"
#include "backend/services/nimbra_api_client.h"

namespace nimbra {
namespace {

constexpr size_t kMaxAIBodyBytes = 2000;

bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A word holds an address when an "@" has at least one byte before it and, after it, a dot with
// at least one byte on each side.
bool LooksLikeAddress(std::string_view word) {
  // Every "@" is tried: in "@@b.c" the first sits at byte 0 and is skipped, while the second, at
  // 1, finds the dot at 3 with "c" after it.
  for (size_t at = word.find('@'); at != std::string_view::npos; at = word.find('@', at + 1)) {
    if (at == 0) continue;
    // Searching from at + 2 needs at least one byte between "@" and the dot: "a@.c" has no dot
    // from byte 3 on and is kept.
    const size_t dot = word.find('.', at + 2);
    if (dot != std::string_view::npos && dot + 1 < word.size()) return true;
  }
  return false;
}

// The service's usage-limit error passes up unchanged; the page recognises its text.
Error AIFailure(const Error& err) {
  if (is(err, ErrAIUsageLimit)) return err;
  return wrap("AI query failed", err);
}

}  // namespace

std::string MaskEmailAddresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (IsSpaceByte(text[i])) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && !IsSpaceByte(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (LooksLikeAddress(word)) {
      out += "[email]";
    } else {
      out += word;
    }
    i = end;
  }
  return out;
}

std::string TruncateForAI(std::string_view text) {
  // The cap is in bytes: a 2500-byte text whose last space within the first 2000 bytes is at 1995
  // becomes those 1995 bytes plus "...", 1998 in all.
  if (text.size() <= kMaxAIBodyBytes) return std::string(text);
  std::string_view head = text.substr(0, kMaxAIBodyBytes);
  if (const size_t space = head.rfind(' '); space != std::string_view::npos)
    head = head.substr(0, space);
  return std::string(head) + "...";
}

AIAssistant::AIAssistant(NimbraAPIClient* api, const MessageRepository* messages,
                         const AccountRepository& accounts,
                         const AccountSettingsRepository& settings, std::shared_ptr<Logger> logger)
    : api_(api),
      messages_(messages),
      accounts_(accounts),
      settings_(settings),
      logger_(std::move(logger)) {}

bool AIAssistant::IsAIEnabled(const Context& ctx, int64_t account_id) const {
  auto account = accounts_.GetByID(ctx, account_id);
  if (!account) return false;
  // OAuth accounts with provider "gmail" never get AI, whatever the setting says.
  if (account->auth_method == "oauth2" && account->oauth_provider.value_or("") == "gmail")
    return false;
  auto value = settings_.Get(ctx, account_id, "ai_enabled");
  // Only the exact value "false" turns AI off; an absent key, any other value or a failed read
  // leaves it on, while an unreadable account counts as off.
  return !(value && *value == "false");
}

Result<AIAssistant::Prepared> AIAssistant::PrepareReply(const Context& ctx,
                                                        int64_t message_id) const {
  if (api_ == nullptr) return Fail("AI features not configured");
  if (messages_ == nullptr) return Fail("service not initialized");
  auto message = messages_->GetByID(ctx, message_id);
  if (!message) return FailWrap("get message", message.error());
  if (!IsAIEnabled(ctx, message->account_id))
    return Fail("AI features are disabled for this account");
  // Masking runs before truncation, so the cut is made on masked text and cannot leave part of an
  // address that the mask no longer recognises.
  return Prepared{MaskEmailAddresses(message->subject),
                  TruncateForAI(MaskEmailAddresses(message->body_text))};
}

Result<SuggestReplyOptionsResponse> AIAssistant::SuggestReplyOptions(
    const Context& ctx, const SuggestReplyOptionsRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const Prepared text, PrepareReply(ctx, r.message_id));
  auto options = api_->SuggestReplyOptions(ctx, text.subject, text.body);
  if (!options) return Fail(AIFailure(options.error()));
  return SuggestReplyOptionsResponse{std::move(*options)};
}

Result<SuggestReplyResponse> AIAssistant::SuggestReply(const Context& ctx,
                                                       const SuggestReplyRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const Prepared text, PrepareReply(ctx, r.message_id));
  auto reply = api_->SuggestReply(ctx, text.subject, text.body, r.selected_option);
  if (!reply) return Fail(AIFailure(reply.error()));
  return SuggestReplyResponse{std::move(*reply)};
}

Result<GenerateAIReplyResponse> AIAssistant::GenerateReply(const Context& ctx,
                                                           const GenerateAIReplyRequest& r) const {
  NIMBRA_ASSIGN_OR_RETURN(const Prepared text, PrepareReply(ctx, r.message_id));
  std::vector<AIReplyHistoryItem> history;
  // Only role and content are copied into the client's own history item type.
  for (const auto& entry : r.history) history.push_back({entry.role, entry.content});
  auto reply =
      api_->GenerateReply(ctx, text.subject, text.body, r.user_instruction, r.style, history);
  if (!reply) return Fail(AIFailure(reply.error()));
  return GenerateAIReplyResponse{std::move(*reply)};
}

Result<AICardContentResult> AIAssistant::GenerateCardContent(const Context& ctx,
                                                             int64_t message_id) const {
  // Unlike PrepareReply, a missing client or repository gives the single message "AI not
  // available".
  if (api_ == nullptr || messages_ == nullptr) return Fail("AI not available");
  auto message = messages_->GetByID(ctx, message_id);
  if (!message) return FailWrap("failed to get message", message.error());
  if (!IsAIEnabled(ctx, message->account_id)) return Fail("AI is not enabled for this account");
  auto card = api_->GenerateCardContent(ctx, MaskEmailAddresses(message->subject),
                                        TruncateForAI(MaskEmailAddresses(message->body_text)));
  if (!card) return Fail(AIFailure(card.error()));
  return AICardContentResult{std::move(card->title), std::move(card->description)};
}

AIUsageInfo AIAssistant::UsageInfo() const {
  // Without a client the usage info is default-constructed.
  return api_ != nullptr ? api_->GetAIUsageInfo() : AIUsageInfo{};
}

}  // namespace nimbra
