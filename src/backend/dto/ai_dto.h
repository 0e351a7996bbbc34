// Records of AI writing assistance exchanged with the user interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbra {

struct AIUsageInfo {
  int64_t current{0};
  int64_t limit{0};
  std::string plan{};
};

struct SuggestReplyOptionsRequest {
  int64_t message_id{0};
};

struct SuggestReplyOptionsResponse {
  std::vector<std::string> options{};
};

struct SuggestReplyRequest {
  int64_t message_id{0};
  std::string selected_option{};
};

struct SuggestReplyResponse {
  std::string reply_html{};
};

// Roles "user" and "assistant", passed through unchanged.
struct AIReplyHistoryEntry {
  std::string role{};
  std::string content{};
};

struct GenerateAIReplyRequest {
  int64_t message_id{0};
  std::string user_instruction{};
  std::string style{};  // empty: none
  std::vector<AIReplyHistoryEntry> history{};
};

struct GenerateAIReplyResponse {
  std::string reply_html{};
};

struct AICardContentResult {
  std::string title{};
  std::string description{};
};

}  // namespace nimbra
