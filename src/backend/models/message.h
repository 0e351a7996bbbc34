// One row of `messages`: a message in one folder of one account, with its organisation state
// (category, split, snooze, follow-up, scheduled send, ticket ingestion). NULL text columns read
// as empty text; an absent date reads as the zero time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/time_format.h"

namespace nimbra {

struct Message {
  int64_t id = 0;
  int64_t account_id = 0;
  int64_t folder_id = 0;
  std::string message_id{};  // the Message-ID header
  // The server's UID in the folder; -id while a local move waits for the server's copy.
  int64_t uid = 0;
  std::string subject{};
  std::string from_address{};
  std::string from_name{};
  std::string to_addresses{};   // JSON list of {"name", "address"}
  std::string cc_addresses{};   // JSON list
  std::string bcc_addresses{};  // JSON list
  std::string reply_to{};
  std::string in_reply_to{};
  std::string references{};
  Timestamp date{};
  int64_t size = 0;
  bool is_read = false;
  bool is_starred = false;
  bool is_answered = false;
  bool is_draft = false;
  bool is_deleted = false;
  bool is_pinned = false;
  std::string preview_text{};
  std::string body_text{};
  std::string body_html{};
  bool has_attachments = false;
  bool content_fetched = false;
  std::string raw_headers{};
  int64_t category = 0;  // 0: personal mail; above 0: bulk mail of a kind
  int64_t split_id = 0;  // 0: "Important", -1: "Other", else the inbox split's id
  std::optional<Timestamp> snoozed_until{};
  std::optional<Timestamp> followup_remind_at{};
  std::optional<Timestamp> followup_triggered_at{};
  std::optional<Timestamp> scheduled_send_at{};
  bool ticket_ingested = false;
  Timestamp created_at{};  // unset creates the current time
  Timestamp updated_at{};  // unset creates the current time
  Timestamp moved_at{};    // unset creates the current time
  std::optional<Timestamp> last_viewed_at{};
};

// The five server flags of a message.
struct FlagValues {
  bool is_read = false;
  bool is_starred = false;
  bool is_answered = false;
  bool is_draft = false;
  bool is_deleted = false;
};

// New server flags for the message with this UID in a folder.
struct FlagUpdate {
  int64_t uid = 0;
  FlagValues flags{};
};

// Messages of one sender that share a subject, for the sender clean-up view.
struct SenderSubjectGroup {
  std::string subject{};
  int64_t count = 0;
  Timestamp oldest_date{};
  Timestamp newest_date{};
  std::string preview_text{};       // of the newest message
  std::vector<int64_t> message_ids{};  // newest first
};

// One condition of an inbox split's filter group: field "sender", "domain" or "subject",
// operator "is" or "contains", both compared ignoring case.
struct SplitFilterCondition {
  std::string field{};
  std::string op{};
  std::string value{};

  friend bool operator==(const SplitFilterCondition&, const SplitFilterCondition&) = default;
};

// A display name and an e-mail address, as stored in the JSON address lists.
struct MailAddress {
  std::string name{};
  std::string address{};
};

}  // namespace nimbra
