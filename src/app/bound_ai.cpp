// AI writing assistance through the online service.
// FIXME: NimbraAPIClient is not built yet (and exists only with the service API secret); each
// method forwards to it once it lands.
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace nimbra {

Result<AICardContentResult> App::GenerateAICardContent(int64_t /*message_id*/) {
  return Fail("AI not available");
}

Result<GenerateAIReplyResponse> App::GenerateAIReply(const GenerateAIReplyRequest& /*request*/) {
  return Fail("AI features not configured");
}

// Usage figures are informational: without the client they are zero, never an error.
Result<AIUsageInfo> App::GetAIUsageInfo() {
  return nlohmann::json{{"current", 0}, {"limit", 0}, {"plan", ""}};
}

Result<SuggestReplyResponse> App::SuggestReply(const SuggestReplyRequest& /*request*/) {
  return Fail("AI features not configured");
}

Result<SuggestReplyOptionsResponse> App::SuggestReplyOptions(
    const SuggestReplyOptionsRequest& /*request*/) {
  return Fail("AI features not configured");
}

}  // namespace nimbra
