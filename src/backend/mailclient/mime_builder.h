// Composition of outgoing mail: an OutgoingMessage becomes RFC 5322 / MIME bytes (CR LF line ends,
// UTF-8 text in quoted-printable, attachments in Base64) ready for SMTP DATA.
// Thread safety: pure functions (they read the clock and the random source).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra {

struct OutgoingAttachment {
  std::string filename{};
  std::string content_type{};  // "application/octet-stream" when empty
  std::string data{};          // raw bytes
  bool is_inline{false};
  std::string content_id{};    // without angle brackets; written for inline attachments only
};

struct OutgoingMessage {
  std::string from_name{};  // may be empty
  std::string from_address{};
  std::vector<Address> to{};
  std::vector<Address> cc{};
  std::vector<Address> bcc{};  // envelope recipients only: never written into the message
  std::optional<Address> reply_to{};
  std::string subject{};
  std::string text_body{};
  std::string html_body{};
  std::string in_reply_to{};              // written as given when not empty
  std::vector<std::string> references{};  // joined by single spaces
  std::vector<OutgoingAttachment> attachments{};
};

struct BuiltMessage {
  std::string bytes{};
  std::string message_id{};  // without angle brackets
};

// Lines of Base64 in attachment parts.
inline constexpr size_t kBase64LineLength = 76;
inline constexpr std::string_view kDefaultAttachmentType = "application/octet-stream";
// Message-ID domain when the sender address has no "@".
inline constexpr std::string_view kFallbackMessageIdDomain = "localhost";

// Headers Date, From, To, Cc, Reply-To, Subject, Message-ID, MIME-Version, In-Reply-To,
// References, then the body: text/plain or text/html alone, multipart/alternative (plain first)
// when both exist, multipart/mixed when there are attachments. The current layout never fails.
Result<BuiltMessage> BuildMIMEMessage(const OutgoingMessage& message);

// "<id>@<domain of the sender>" without brackets: nanoseconds since the epoch, a random
// non-negative 63-bit number and the part after the sender's last "@" ("localhost" without one).
std::string GenerateMessageID(std::string_view sender_address);
// Each address as `FormatAddress` does, joined by ", ".
std::string FormatAddressList(const std::vector<Address>& addresses);
// "name <address>" with the name RFC 2047-encoded (UTF-8) and quoted where RFC 5322 needs it;
// the bare address when there is no name.
std::string FormatAddress(const Address& address);

}  // namespace nimbra
