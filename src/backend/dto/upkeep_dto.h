// Records exchanged with the user interface by snooze, follow-up reminders and sender clean-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/core/time_format.h"

namespace nimbra {

// Decoded from messageId and untilTime; an absent untilTime gives a default Timestamp.
struct SnoozeMessageRequest {
  int64_t message_id = 0;
  Timestamp until_time{};
};

struct SnoozeMessagesRequest {
  std::vector<int64_t> message_ids{};
  Timestamp until_time{};
};

struct SetFollowUpRequest {
  int64_t message_id = 0;
  Timestamp remind_at{};
};

struct SetFollowUpsRequest {
  std::vector<int64_t> message_ids{};
  Timestamp remind_at{};
};

// Only ever encoded; count and messageIds are written as they are, and nothing keeps count equal
// to the list's size.
struct SimilarMessagesResult {
  int64_t count = 0;
  std::string from_address{};
  std::string from_name{};
  std::string subject{};
  std::vector<int64_t> message_ids{};
};

struct SenderCleanupInfoDTO {
  std::string from_address{};
  std::string from_name{};
  int64_t sender_in_folder = 0;
  int64_t similar_in_folder = 0;
  std::string subject{};
};

struct SenderSubjectGroupDTO {
  std::string subject{};
  int64_t count = 0;
  // Both dates are written out through FormatRFC3339.
  Timestamp oldest_date{};
  Timestamp newest_date{};
  std::string preview_text{};
  std::vector<int64_t> message_ids{};
};

struct CleanupResultDTO {
  int64_t deleted_count = 0;
};

// Decoded from accountId, fromAddress and subjects; each absent member leaves 0 or an empty value.
struct CleanupSelectedRequest {
  int64_t account_id = 0;
  std::string from_address{};
  std::vector<std::string> subjects{};
};

}  // namespace nimbra
