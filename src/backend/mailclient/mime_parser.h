// Turns a whole raw message (an IMAP BODY[] literal, a POP3 RETR response) into a MessageBody:
// the first plain-text part, the first HTML part, and the attachments, decoded to UTF-8 by GMime.
// Thread safety: pure functions; GMime is initialised on first use.
#pragma once

#include <cstddef>
#include <string_view>

#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"

struct _GMimeObject;  // gmime/gmime-object.h

namespace nimbra {

// Header blocks larger than this are refused.
inline constexpr size_t kMaxMimeHeaderBlock = 1 << 20;
// Multiparts nested deeper than this are refused rather than walked.
inline constexpr int kMaxMimeDepth = 64;

// Parses one whole message; raw_headers stays empty (callers set it from ExtractRawHeaders).
// Lines longer than kMaxMimeLineLength are broken first. An unknown charset of the outermost
// part is tolerated (its text is delivered unconverted). Fails with "parse message: <cause>"
// (no header block, header block over 1 MiB, unknown transfer encoding of the outermost part) or
// with the error of WalkEntity; nothing partial is returned on failure.
Result<MessageBody> ParseMessage(std::string_view raw);

// Adds one parsed entity, depth first, to `body`: multiparts are descended into; a part with
// disposition "attachment", or "inline" with a Content-Id and a non-text type, becomes an
// attachment; otherwise the first non-empty text/plain (or untyped) part fills text_body and the
// first text/html part html_body; anything else is ignored. A nested part with an unknown charset
// or transfer encoding, or an oversized header block, fails with "read multipart: <cause>".
Status WalkEntity(_GMimeObject* entity, MessageBody& body, int depth = 0);

}  // namespace nimbra
