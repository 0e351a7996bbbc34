// RFC 5322 address lists (From, To, Cc, Bcc, Reply-To) read from a header value.
// Thread safety: pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "backend/mailclient/mail_client.h"

namespace nimbra {

// The mailboxes of an address list in order. A group ("Team: a@x, b@y;") stands for its members
// and its name is dropped, so "undisclosed-recipients:;" gives no address at all. Display names
// are unquoted, comments dropped, white space between words collapsed to one space, and encoded
// words decoded (DecodeHeaderText); raw bytes that are not UTF-8 are read as windows-1252.
// An empty text gives an empty list; a text that is not an address list (no "@" with a domain,
// stray specials) gives one Address whose address is the whole text.
std::vector<Address> ParseAddressList(std::string_view text);

}  // namespace nimbra
