// Header-level parsing: header fields, and the envelope of a message read from its header block
// alone (POP3 reads envelopes this way).
// Thread safety: pure functions; GMime is initialised on first use.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/result.h"
#include "backend/mailclient/address_list.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra {

// The same header text with every Base64 ("B") encoded word rewritten as an equivalent "Q" word.
// GMime 3.2 joins adjacent encoded words of one charset before decoding them, and a padded B word
// followed by another then loses the rest of the text ("=?UTF-8?B?SGk=?= =?UTF-8?B?dGhlcmU=?="
// decodes as "Hi"); Q words have no padding to trip over. Malformed words stay as they are.
std::string RewriteBase64Words(std::string_view value);

// The fields of a header block in order: canonical names ("Feedback-Id") with their values
// unfolded and trimmed. A block GMime cannot read gives no fields.
std::vector<std::pair<std::string, std::string>> ReadHeaderFields(std::string_view headers);

// "list-id" -> "List-Id", "X-CAMPAIGN-ID" -> "X-Campaign-Id".
std::string CanonicalHeaderName(std::string_view name);

// The header-derived fields of an envelope from a header block (a body may follow and is
// ignored): message_id and in_reply_to as their raw values (angle brackets kept), the decoded
// subject (DecodeHeaderText), the five address lists and the date (epoch when absent
// or unparsable). Fails with "parse headers: <cause>" when no header block can be read.
Result<MessageEnvelope> ParseEnvelopeFromHeaders(std::string_view headers);

}  // namespace nimbra
