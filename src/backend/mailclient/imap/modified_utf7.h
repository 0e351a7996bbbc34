// Modified UTF-7 (RFC 3501 section 5.1.3), the encoding of IMAP mailbox names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra::imap {

// UTF-8 to modified UTF-7. Invalid UTF-8 bytes are carried over as U+FFFD.
std::string EncodeModifiedUtf7(std::string_view utf8);
// Modified UTF-7 to UTF-8; nullopt when the text is not valid modified UTF-7.
std::optional<std::string> DecodeModifiedUtf7(std::string_view text);

}  // namespace nimbra::imap
