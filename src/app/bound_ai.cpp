// AI writing assistance through the online service.
#include "app/app.h"
#include "backend/services/ai_assistant.h"

namespace nimbra {

// Unlike the other AI calls, a missing assistant fails here with "AI not available".
Result<AICardContentResult> App::GenerateAICardContent(int64_t message_id) {
  if (!ai_assistant_) return Fail("AI not available");
  return ai_assistant_->GenerateCardContent(AppContext(), message_id);
}

// This and both suggestion calls fail with "AI features not configured" when there is no
// assistant; otherwise each request goes through unchanged with the app context.
Result<GenerateAIReplyResponse> App::GenerateAIReply(const GenerateAIReplyRequest& request) {
  if (!ai_assistant_) return Fail("AI features not configured");
  return ai_assistant_->GenerateReply(AppContext(), request);
}

// Usage figures are informational: without the client they are zero, never an error.
Result<AIUsageInfo> App::GetAIUsageInfo() {
  if (!ai_assistant_) return AIUsageInfo{};
  return ai_assistant_->UsageInfo();
}

// Single-suggestion and multi-option requests go to separate assistant calls.
Result<SuggestReplyResponse> App::SuggestReply(const SuggestReplyRequest& request) {
  if (!ai_assistant_) return Fail("AI features not configured");
  return ai_assistant_->SuggestReply(AppContext(), request);
}

Result<SuggestReplyOptionsResponse> App::SuggestReplyOptions(
    const SuggestReplyOptionsRequest& request) {
  if (!ai_assistant_) return Fail("AI features not configured");
  return ai_assistant_->SuggestReplyOptions(AppContext(), request);
}

}  // namespace nimbra
