// Turns IMAP FETCH and LIST data into the records of the mail client contract.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/mailclient/imap/responses.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra::imap {

// The classification headers fetched with every envelope, in the order they are requested.
inline constexpr std::array<std::string_view, 9> kClassificationHeaders = {
    "List-Unsubscribe", "List-Id",       "List-Post",     "Precedence",  "Auto-Submitted",
    "X-Auto-Response-Suppress", "Feedback-ID", "X-Campaign-ID", "Content-Type"};

// Fetched with the classification headers; BuildEnvelope moves it to MessageEnvelope::references.
inline constexpr std::string_view kThreadingHeader = "References";

// One Address per IMAP address: the decoded personal name and mailbox "@" host. The markers that
// open and close a group (NIL host) are dropped, so a group stands for its members and
// "undisclosed-recipients:;" gives no address.
std::vector<Address> ImapAddresses(const std::vector<EnvelopeAddress>& list);

// True when a part of the structure is an attachment: disposition "attachment", or a part
// that is not text/plain or text/html, not inline, and has a file name or an application,
// image, audio or video type. Multiparts are walked depth first. nullptr means none.
bool BodyStructureHasAttachments(const BodyStructure* body);

// The last component of a mailbox path; the whole path when there is no delimiter.
std::string MailboxBaseName(std::string_view path, std::optional<char> delimiter);

// \Seen, \Flagged, \Answered, \Draft, \Deleted, compared exactly; everything else ignored.
MessageFlags MapFlags(const std::vector<std::string>& flags);

// "content-type" -> "Content-Type": first letter and letters after '-' upper case, the rest
// lower. Keys with characters outside a header token are returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// A header block (unfolded, values trimmed) as canonical key -> values; stops at the empty line.
ClassificationHeaders ParseHeaderBlock(std::string_view block);

// The envelope of one FETCH response; nullopt when an item we asked for is missing (UID, FLAGS,
// ENVELOPE, RFC822.SIZE): such a response is not one of ours or not complete.
std::optional<MessageEnvelope> BuildEnvelope(const FetchData& fetch);

}  // namespace nimbra::imap
