// What the compose window exchanges with sending, drafts and scheduled send: the pre-filling of
// a reply or forward, the composed message, drafts and schedules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"
#include "backend/dto/message_access_dto.h"
#include "backend/dto/message_dto.h"

namespace nimbra {

struct PrepareComposeRequest {
  int64_t message_id = 0;
  std::string compose_type{};  // "reply", "reply_all", "forward"; anything else: empty result
};

struct AttachmentInput {
  std::string file_path{};  // a file on the user's disk
  // Instead of a file: an attachment of a stored message, as a forward carries it along.
  int64_t attachment_id = 0;
  std::string filename{};  // the name shown and sent
  bool is_inline = false;
  std::string content_id{};
};

struct PrepareComposeResult {
  std::vector<AddressDTO> to{};  // keys of empty lists and texts are left out
  std::vector<AddressDTO> cc{};
  std::string subject{};
  std::string body_text{};
  std::string body_html{};
  std::string in_reply_to{};
  std::vector<std::string> references{};
  std::vector<AttachmentInput> attachments{};  // forward only: the source's attachments
};

// The fields of a composed message; SendMessageRequest and the draft requests share them.
struct ComposedMessage {
  int64_t account_id = 0;
  std::vector<AddressDTO> to{};
  std::vector<AddressDTO> cc{};
  std::vector<AddressDTO> bcc{};
  std::string subject{};
  std::string body_text{};
  std::string body_html{};
  std::string in_reply_to{};
  std::vector<std::string> references{};
  std::vector<AttachmentInput> attachments{};
};

struct SendMessageRequest : ComposedMessage {
  // The draft the user was editing: a failed send keeps what was written in it instead of in a
  // new draft.
  std::optional<int64_t> draft_id{};
};

struct SendMessageResult {
  bool success = false;
  std::string message_id{};  // without angle brackets
  int64_t sent_message_id = 0;
  std::string message{};
};

struct SaveDraftRequest : ComposedMessage {
  std::optional<int64_t> draft_id{};  // absent creates a new draft
};

// A draft is its message record together with its attachment list.
using DraftDTO = MessageDTO;

struct ScheduleSendRequest : SaveDraftRequest {
  Timestamp send_at{};
};

struct ScheduleSendResult {
  int64_t draft_id = 0;
  Timestamp scheduled_at{};
};

struct RescheduleRequest {
  int64_t draft_id = 0;
  Timestamp send_at{};
};

}  // namespace nimbra
