// The pre-filling of a reply, reply-all or forward, built from the stored source message: pure
// functions of the message (and, for reply-all, the account's own address).
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/core/time_format.h"
#include "backend/dto/message_dto.h"
#include "backend/models/message.h"

namespace nimbra {

// "Mar 5, 2025 at 9:07 AM" (UTC, English month names whatever the locale).
std::string FormatQuoteDate(Timestamp date);

// The stored Reply-To list when it holds an entry, else the sender.
std::vector<AddressDTO> ReplyToAddresses(const Message& m);
// To then Cc of the source, each address once (compared ignoring case), without the account's
// own address and without the reply target. Bcc is never used.
std::vector<AddressDTO> ReplyAllCCAddresses(const Message& m, std::string_view own_address);
// The trimmed subject, prefixed unless it already starts with the prefix in any letter case.
std::string AddRePrefix(std::string_view subject);
std::string AddFwdPrefix(std::string_view subject);

std::string BuildQuotedReplyText(const Message& m);
// Empty when the message has no HTML body.
std::string BuildQuotedReplyHTML(const Message& m);
std::string BuildForwardText(const Message& m);
// Empty when the message has no HTML body.
std::string BuildForwardHTML(const Message& m);
// The stored references, then the message's own Message-ID when it has one.
std::vector<std::string> BuildReplyReferences(const Message& m);

}  // namespace nimbra
