// Parses one framed IMAP response into its typed form. One function per grammar production,
// named after it; each stops at the first error. Nesting (lists, body structures) is bounded by
// ReadLimits::max_depth.
#pragma once

#include <string_view>
#include <vector>

#include "backend/core/result.h"
#include "backend/mailclient/imap/response_reader.h"
#include "backend/mailclient/imap/responses.h"
#include "backend/mailclient/imap/tokenizer.h"

namespace nimbra::imap {

// response = continue-req / response-data / response-tagged (one framed response).
Result<Response> ParseResponse(std::string_view raw, const ReadLimits& limits = {});
// The same for a response as the reader frames it; its literals are moved into the result.
Result<Response> ParseResponse(RawResponse& raw, const ReadLimits& limits);

// resp-text = ["[" resp-text-code "]" SP] text
Result<StatusResponse> ParseRespText(Tokenizer& in, StatusResponse status);
// flag-list = "(" [flag *(SP flag)] ")"
Result<std::vector<std::string>> ParseFlagList(Tokenizer& in);
// envelope = "(" env-date SP env-subject SP env-from SP env-sender SP env-reply-to SP env-to SP
//            env-cc SP env-bcc SP env-in-reply-to SP env-message-id ")"
Result<Envelope> ParseEnvelope(Tokenizer& in);
// "(" 1*address ")" / nil
Result<std::vector<EnvelopeAddress>> ParseAddressList(Tokenizer& in);
// body = "(" (body-type-1part / body-type-mpart) ")", with extension data when present.
Result<BodyStructure> ParseBody(Tokenizer& in, int depth_left);
// mailbox-list = "(" [mbx-list-flags] ")" SP (DQUOTE QUOTED-CHAR DQUOTE / nil) SP mailbox
//                [SP mbox-list-extended]
Result<ListData> ParseMailboxList(Tokenizer& in, int depth_left);
// "STATUS" SP mailbox SP "(" [status-att-list] ")"
Result<StatusData> ParseStatusData(Tokenizer& in);
// "VANISHED" [SP "(EARLIER)"] SP known-uids (RFC 7162)
Result<VanishedData> ParseVanished(Tokenizer& in);
// msg-att = "(" (msg-att-dynamic / msg-att-static) *(SP ...) ")"
Result<FetchData> ParseMsgAtt(Tokenizer& in, uint32_t seq, int depth_left);
// mailbox = "INBOX" / astring, decoded from modified UTF-7 when that is valid.
Result<std::string> ParseMailbox(Tokenizer& in);

}  // namespace nimbra::imap
