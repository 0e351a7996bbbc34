// Whole messages, attachments, list requests and answers, counts and flag changes as the user
// interface exchanges them with message access and message actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"
#include "backend/dto/message_dto.h"
#include "backend/models/attachment.h"
#include "backend/models/message.h"

namespace nimbra {

struct AttachmentDTO {
  int64_t id = 0;
  int64_t message_id = 0;  // the local message id
  std::string filename{};
  std::string content_type{};
  int64_t size = 0;
  std::string content_id{};  // left out when empty
  bool is_inline = false;
  std::string file_path{};  // left out when empty
};

struct MessageDTO {
  int64_t id = 0;
  int64_t folder_id = 0;
  int64_t account_id = 0;
  std::string message_id{};
  int64_t uid = 0;
  std::string subject{};
  AddressDTO from{};
  std::optional<std::vector<AddressDTO>> to{}, cc{}, bcc{}, reply_to{};
  std::string in_reply_to{};                             // left out when empty
  std::optional<std::vector<std::string>> references{};  // left out when absent
  Timestamp date{};
  int64_t size = 0;
  std::string preview_text{};
  std::string body_text{};
  std::string body_html{};
  bool is_read = false;
  bool is_starred = false;
  bool is_answered = false;
  bool is_draft = false;
  bool is_deleted = false;
  bool is_pinned = false;
  bool has_attachments = false;
  bool content_fetched = false;
  int64_t category = 0;
  int64_t split_id = 0;
  std::optional<Timestamp> snoozed_until{};
  std::optional<Timestamp> follow_up_remind_at{};
  std::optional<Timestamp> follow_up_triggered_at{};
  std::optional<Timestamp> scheduled_send_at{};
  std::vector<AttachmentDTO> attachments{};  // left out when empty
  Timestamp created_at{};
  Timestamp updated_at{};
};

struct MessageListRequest {
  int64_t folder_id = 0;
  int limit = 0;
  int offset = 0;
  std::string category_filter{};
  std::string read_filter{};
  bool has_attachments = false;
  int64_t split_id = 0;
};

struct UnifiedMessageListRequest {
  std::string folder_type{};
  int limit = 0;
  int offset = 0;
  std::string category_filter{};
  std::string read_filter{};
  bool has_attachments = false;
  int64_t split_id = 0;
};

struct MessageListResponse {
  std::vector<MessageListItemDTO> messages{};
  int64_t total_count = 0;
  int limit = 0;
  int offset = 0;
};

struct MessageStatsResult {
  int64_t similar_in_folder = 0;
  int64_t sender_in_folder = 0;
};

struct UnifiedFolderCount {
  std::string folder_type{};
  int64_t message_count = 0;
  int64_t unread_count = 0;
};

struct BulkCountResult {
  int64_t total = 0;
  int64_t unread = 0;
};

// Left out means unchanged.
struct UpdateFlagsRequest {
  std::optional<bool> is_read{};
  std::optional<bool> is_starred{};
  std::optional<bool> is_pinned{};
};

// The stored References text split at white space; absent when it holds no identifier.
std::optional<std::vector<std::string>> ParseReferences(const std::string& references);
// The whole record without attachments.
MessageDTO MessageToDTO(const Message& message);
AttachmentDTO AttachmentToDTO(const Attachment& attachment);

}  // namespace nimbra
