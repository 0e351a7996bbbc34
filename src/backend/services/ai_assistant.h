// AI writing assistance for stored messages: decides whether AI may be used for the message's
// account, prepares the text that leaves the machine (every e-mail-like word masked, the body
// shortened) and asks the online service for reply options, replies and card content.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/ai_dto.h"

namespace nimbra {

class AccountRepository;
class AccountSettingsRepository;
class MessageRepository;
class NimbraAPIClient;

// Every white-space-free word that holds "x@y.z" becomes "[email]".
std::string MaskEmailAddresses(std::string_view text);
// At most 2000 bytes kept: cut at the last space within them (at byte 2000 when there is none),
// then "..." appended.
std::string TruncateForAI(std::string_view text);

class AIAssistant {
 public:
  // Any pointer may be null: the methods then fail with their "not available" messages.
  // The rest outlive this object.
  AIAssistant(NimbraAPIClient* api, const MessageRepository* messages,
              const AccountRepository& accounts, const AccountSettingsRepository& settings,
              std::shared_ptr<Logger> logger);

  Result<SuggestReplyOptionsResponse> SuggestReplyOptions(
      const Context& ctx, const SuggestReplyOptionsRequest& r) const;
  Result<SuggestReplyResponse> SuggestReply(const Context& ctx, const SuggestReplyRequest& r) const;
  Result<GenerateAIReplyResponse> GenerateReply(const Context& ctx,
                                                const GenerateAIReplyRequest& r) const;
  Result<AICardContentResult> GenerateCardContent(const Context& ctx, int64_t message_id) const;
  AIUsageInfo UsageInfo() const;

 private:
  struct Prepared {
    std::string subject;
    std::string body;
  };
  // Presence, message, account check and text preparation of the reply operations.
  Result<Prepared> PrepareReply(const Context& ctx, int64_t message_id) const;
  bool IsAIEnabled(const Context& ctx, int64_t account_id) const;

  NimbraAPIClient* const api_;
  const MessageRepository* const messages_;
  const AccountRepository& accounts_;
  const AccountSettingsRepository& settings_;
  const std::shared_ptr<Logger> logger_;
};

}  // namespace nimbra
