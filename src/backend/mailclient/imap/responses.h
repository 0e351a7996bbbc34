// The typed form of IMAP server responses (RFC 3501 with the CONDSTORE, LIST-EXTENDED and
// LIST-STATUS additions). Plain values: unknown response kinds become UnknownData.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace nimbra::imap {

enum class StatusKind { Ok, No, Bad, Preauth, Bye };

// resp-text-code, e.g. [UIDVALIDITY 3857529045] or [CAPABILITY IMAP4rev1 IDLE].
struct ResponseCode {
  std::string name{};                // upper case
  std::vector<std::string> args{};   // the rest, split at spaces (parenthesised lists flattened)
};

// A status response: tagged completion, or untagged OK/NO/BAD/PREAUTH/BYE (empty tag).
struct StatusResponse {
  std::string tag{};
  StatusKind kind{StatusKind::Ok};
  std::optional<ResponseCode> code{};
  std::string text{};
};

struct CapabilityData {
  std::vector<std::string> capabilities{};  // upper case
};
struct ExistsData {
  uint32_t count{0};
};
struct RecentData {
  uint32_t count{0};
};
struct ExpungeData {
  uint32_t seq{0};
};
struct FlagsData {
  std::vector<std::string> flags{};
};

// tagged-ext-val of LIST-EXTENDED: an atom/string or a parenthesised list of them.
struct ExtendedValue {
  std::string text{};
  std::vector<ExtendedValue> list{};
  bool is_list{false};
};

struct ListData {
  std::vector<std::string> attributes{};
  std::optional<char> delimiter{};
  std::string mailbox{};  // decoded from modified UTF-7 when valid, else as sent
  std::vector<std::pair<std::string, ExtendedValue>> extended{};  // e.g. CHILDINFO, OLDNAME
  bool lsub{false};  // an LSUB answer: the mailbox is subscribed
};

struct StatusData {
  std::string mailbox{};
  std::optional<uint32_t> messages{};
  std::optional<uint32_t> recent{};
  std::optional<uint32_t> uid_next{};
  std::optional<uint32_t> uid_validity{};
  std::optional<uint32_t> unseen{};
  std::optional<uint64_t> highest_mod_seq{};
};

// address = "(" addr-name SP addr-adl SP addr-mailbox SP addr-host ")"
struct EnvelopeAddress {
  std::optional<std::string> name{};
  std::optional<std::string> adl{};
  std::optional<std::string> mailbox{};
  std::optional<std::string> host{};
};

struct Envelope {
  std::optional<std::string> date{};
  std::optional<std::string> subject{};
  std::vector<EnvelopeAddress> from{};
  std::vector<EnvelopeAddress> sender{};
  std::vector<EnvelopeAddress> reply_to{};
  std::vector<EnvelopeAddress> to{};
  std::vector<EnvelopeAddress> cc{};
  std::vector<EnvelopeAddress> bcc{};
  std::optional<std::string> in_reply_to{};
  std::optional<std::string> message_id{};
};

using BodyParams = std::vector<std::pair<std::string, std::string>>;  // names as sent

struct BodyDisposition {
  std::string value{};
  BodyParams params{};
};

// One node of a BODYSTRUCTURE. Multipart nodes have parts and a subtype (type "multipart");
// message/rfc822 nodes carry the encapsulated message's structure as their one part.
struct BodyStructure {
  std::string type{};
  std::string subtype{};
  BodyParams params{};
  std::optional<std::string> id{};
  std::optional<std::string> description{};
  std::string encoding{};
  uint64_t size{0};
  std::optional<uint64_t> lines{};
  std::vector<BodyStructure> parts{};
  // Extension data (BODYSTRUCTURE only).
  std::optional<std::string> md5{};
  std::optional<BodyDisposition> disposition{};
  std::vector<std::string> language{};
  std::optional<std::string> location{};

  bool IsMultipart() const { return !parts.empty() && type == "multipart"; }
};

// A BODY[section]<origin> item.
struct BodySection {
  std::string section{};  // between the brackets, e.g. "" or "HEADER.FIELDS (LIST-ID)"
  std::optional<uint32_t> origin{};
  std::optional<std::string> content{};  // nullopt for NIL
};

struct FetchData {
  uint32_t seq{0};
  std::optional<uint32_t> uid{};
  std::optional<std::vector<std::string>> flags{};
  std::optional<Envelope> envelope{};
  std::optional<int64_t> rfc822_size{};
  std::optional<BodyStructure> body_structure{};
  std::optional<uint64_t> mod_seq{};
  std::optional<std::string> internal_date{};
  std::vector<BodySection> sections{};
};

struct UnknownData {
  std::string name{};
};

// An untagged response whose framing was intact but whose data could not be parsed. For a
// FETCH response `fetch_seq` names the message, which must be asked for again, not passed over;
// it is 0 for any other kind.
struct MalformedData {
  uint32_t fetch_seq{0};
  std::string error{};
};

// SEARCH n n ... : the numbers (UIDs for UID SEARCH) that matched; a CONDSTORE "(MODSEQ n)"
// at the end is dropped.
struct SearchData {
  std::vector<uint32_t> numbers{};
};

// VANISHED [(EARLIER)] known-uids (QRESYNC): UIDs expunged, as inclusive ranges.
struct VanishedData {
  bool earlier{false};
  std::vector<std::pair<uint32_t, uint32_t>> ranges{};
};

using UntaggedData = std::variant<StatusResponse, CapabilityData, ExistsData, RecentData,
                                  ExpungeData, FlagsData, ListData, StatusData, FetchData,
                                  UnknownData, MalformedData, VanishedData, SearchData>;

struct UntaggedResponse {
  UntaggedData data{};
};

struct ContinuationRequest {
  std::string text{};
};

// A tagged completion is a StatusResponse with its tag set.
using Response = std::variant<StatusResponse, UntaggedResponse, ContinuationRequest>;

}  // namespace nimbra::imap
