/*
 * Parses one framed IMAP server response into the typed Response variant, reading atoms, strings,
 * numbers and punctuation from a Tokenizer. ParseTokens separates continuation requests, tagged
 * completions and untagged data, and passes each untagged kind to its own parser. FETCH data goes
 * through ParseMsgAtt, which uses ParseEnvelope and the recursive ParseBody. Each parser consumes
 * tokens in grammar order and returns the first error it meets. Recursive structures take a
 * depth_left budget, starting from ReadLimits::max_depth, that every nested level lowers; at zero
 * they fail with "nesting too deep".
 */
#include "backend/mailclient/imap/response_parser.h"

#include <algorithm>
#include <cctype>

#include "backend/core/ascii.h"
#include "backend/mailclient/imap/modified_utf7.h"

namespace nimbra::imap {
namespace {

bool IEquals(std::string_view a, std::string_view b) { return AsciiEqualFold(a, b); }

Error TooDeep(const Tokenizer& in) { return SyntaxError("nesting too deep", in.Position()); }

// A string where servers sometimes send an atom or NIL (media types, encodings).
Result<std::string> ParseLenientString(Tokenizer& in) {
  // Quoted strings and literals, including the '~' form, go through String. NIL becomes an empty
  // string, so NIL and "" cannot be told apart afterwards. Any other token must be an atom.
  char c = in.Peek();
  if (c == '"' || c == '{' || c == '~') return in.String();
  if (in.TakeNil()) return std::string();
  NIMBRA_ASSIGN_OR_RETURN(std::string_view atom, in.Atom());
  return std::string(atom);
}

// body-extension = nstring / number / "(" body-extension *(SP body-extension) ")"
Status SkipBodyExtension(Tokenizer& in, int depth_left) {
  // The budget is checked before the token is looked at, so even a plain atom fails once
  // depth_left reaches zero.
  if (depth_left <= 0) return Fail(TooDeep(in));
  if (in.Take('(')) {
    // The AtEnd check stops a truncated list from looping forever, because Take(')') never
    // succeeds at end of input.
    while (!in.Take(')')) {
      if (in.AtEnd()) return Fail(SyntaxError("unterminated list", in.Position()));
      NIMBRA_TRY(SkipBodyExtension(in, depth_left - 1));
    }
    return {};
  }
  char c = in.Peek();
  if (c == '"' || c == '{' || c == '~') {
    NIMBRA_TRY(in.String());
    return {};
  }
  NIMBRA_TRY(in.Atom());
  return {};
}

// Any value of an unknown FETCH item: atom, string, or a (possibly bracketed) list.
Status SkipValue(Tokenizer& in, int depth_left) { return SkipBodyExtension(in, depth_left); }

// body-fld-param = "(" string SP string *(SP string SP string) ")" / nil
Result<BodyParams> ParseBodyFldParam(Tokenizer& in) {
  BodyParams params;
  // NIL gives an empty list. Otherwise names and values are read in pairs until ')', and each
  // value is kept with its name in the order sent.
  if (in.TakeNil()) return params;
  NIMBRA_TRY(in.Expect('('));
  while (!in.Take(')')) {
    if (in.AtEnd()) return Fail(SyntaxError("unterminated parameter list", in.Position()));
    NIMBRA_ASSIGN_OR_RETURN(std::string name, ParseLenientString(in));
    NIMBRA_ASSIGN_OR_RETURN(std::string value, ParseLenientString(in));
    params.emplace_back(std::move(name), std::move(value));
  }
  return params;
}

// body-fld-dsp = "(" string SP body-fld-param ")" / nil
Result<std::optional<BodyDisposition>> ParseBodyFldDsp(Tokenizer& in) {
  // NIL gives an empty optional, which differs from a disposition whose value is an empty string.
  if (in.TakeNil()) return std::optional<BodyDisposition>();
  NIMBRA_TRY(in.Expect('('));
  BodyDisposition dsp;
  NIMBRA_ASSIGN_OR_RETURN(dsp.value, ParseLenientString(in));
  NIMBRA_ASSIGN_OR_RETURN(dsp.params, ParseBodyFldParam(in));
  NIMBRA_TRY(in.Expect(')'));
  return std::optional<BodyDisposition>(std::move(dsp));
}

// body-fld-lang = nstring / "(" string *(SP string) ")"
Result<std::vector<std::string>> ParseBodyFldLang(Tokenizer& in) {
  std::vector<std::string> langs;
  // The field is either a parenthesised list or a single nstring. NIL gives an empty vector.
  if (in.Take('(')) {
    while (!in.Take(')')) {
      if (in.AtEnd()) return Fail(SyntaxError("unterminated language list", in.Position()));
      NIMBRA_ASSIGN_OR_RETURN(std::string lang, ParseLenientString(in));
      langs.push_back(std::move(lang));
    }
    return langs;
  }
  NIMBRA_ASSIGN_OR_RETURN(std::optional<std::string> lang, in.NString());
  if (lang) langs.push_back(std::move(*lang));
  return langs;
}

// [SP body-fld-dsp [SP body-fld-lang [SP body-fld-loc *(SP body-extension)]]], the part of the
// extension data that single parts and multiparts share.
Status ParseBodyExtTail(Tokenizer& in, BodyStructure& body, int depth_left) {
  // Extension data may stop after any field, so each step first checks for the ')' that closes the
  // body. That ')' is left for ParseBody to consume.
  if (in.Peek() == ')') return {};
  NIMBRA_ASSIGN_OR_RETURN(body.disposition, ParseBodyFldDsp(in));
  if (in.Peek() == ')') return {};
  NIMBRA_ASSIGN_OR_RETURN(body.language, ParseBodyFldLang(in));
  if (in.Peek() == ')') return {};
  NIMBRA_ASSIGN_OR_RETURN(body.location, in.NString());
  // Extensions after the location are consumed and dropped. Each one gets the full depth_left, not
  // depth_left - 1.
  while (in.Peek() != ')') {
    if (in.AtEnd()) return Fail(SyntaxError("unterminated body", in.Position()));
    NIMBRA_TRY(SkipBodyExtension(in, depth_left));
  }
  return {};
}

// body-type-mpart = 1*body SP media-subtype [SP body-ext-mpart]
Status ParseBodyTypeMpart(Tokenizer& in, BodyStructure& body, int depth_left) {
  // The grammar has no type token for a multipart, only the subtype, so the type is set here.
  body.type = "multipart";
  // Each child body starts with '(', and the first token that does not is the subtype. Each child
  // costs one level of depth.
  while (in.Peek() == '(') {
    NIMBRA_ASSIGN_OR_RETURN(BodyStructure part, ParseBody(in, depth_left - 1));
    body.parts.push_back(std::move(part));
  }
  NIMBRA_ASSIGN_OR_RETURN(body.subtype, ParseLenientString(in));
  // Multipart extension data starts with the parameter list, followed by the tail that single
  // parts share.
  if (in.Peek() == ')') return {};
  NIMBRA_ASSIGN_OR_RETURN(body.params, ParseBodyFldParam(in));
  return ParseBodyExtTail(in, body, depth_left);
}

// body-type-1part = (body-type-basic / body-type-msg / body-type-text) [SP body-ext-1part]
Status ParseBodyType1part(Tokenizer& in, BodyStructure& body, int depth_left) {
  // A single part starts with type, subtype, parameters, id, description, encoding and size,
  // always in this order.
  NIMBRA_ASSIGN_OR_RETURN(body.type, ParseLenientString(in));
  NIMBRA_ASSIGN_OR_RETURN(body.subtype, ParseLenientString(in));
  // body-fields = body-fld-param SP body-fld-id SP body-fld-desc SP body-fld-enc SP body-fld-octets
  NIMBRA_ASSIGN_OR_RETURN(body.params, ParseBodyFldParam(in));
  NIMBRA_ASSIGN_OR_RETURN(body.id, in.NString());
  NIMBRA_ASSIGN_OR_RETURN(body.description, in.NString());
  NIMBRA_ASSIGN_OR_RETURN(body.encoding, ParseLenientString(in));
  NIMBRA_ASSIGN_OR_RETURN(body.size, in.Number());
  // A message part followed by '(' carries an envelope, a nested body and a line count. The
  // envelope is parsed only to move past it. The nested body becomes the only entry in parts. A
  // message type without the '(' is read like a basic part.
  if (IEquals(body.type, "message") && in.Peek() == '(') {
    // body-type-msg: ... SP envelope SP body SP body-fld-lines
    NIMBRA_ASSIGN_OR_RETURN(Envelope ignored, ParseEnvelope(in));
    (void)ignored;
    NIMBRA_ASSIGN_OR_RETURN(BodyStructure inner, ParseBody(in, depth_left - 1));
    body.parts.push_back(std::move(inner));
    NIMBRA_ASSIGN_OR_RETURN(body.lines, in.Number());
  } else if (IEquals(body.type, "text")) {
    NIMBRA_ASSIGN_OR_RETURN(body.lines, in.Number());
  }
  // Single-part extension data starts with md5, followed by the shared disposition, language and
  // location tail.
  if (in.Peek() == ')') return {};
  // body-ext-1part = body-fld-md5 [SP body-fld-dsp [SP body-fld-lang [SP body-fld-loc ...]]]
  NIMBRA_ASSIGN_OR_RETURN(body.md5, in.NString());
  return ParseBodyExtTail(in, body, depth_left);
}

}  // namespace

// Flags are kept exactly as sent, in case and order. Callers such as MapFlags compare them
// exactly.
Result<std::vector<std::string>> ParseFlagList(Tokenizer& in) {
  std::vector<std::string> flags;
  NIMBRA_TRY(in.Expect('('));
  while (!in.Take(')')) {
    NIMBRA_ASSIGN_OR_RETURN(std::string_view flag, in.Atom());
    flags.emplace_back(flag);
  }
  return flags;
}

// NIL gives an empty list. Each address is four nstrings: name, adl, mailbox and host. Group
// markers (NIL host) are kept here; ImapAddresses drops them later.
Result<std::vector<EnvelopeAddress>> ParseAddressList(Tokenizer& in) {
  std::vector<EnvelopeAddress> list;
  if (in.TakeNil()) return list;
  NIMBRA_TRY(in.Expect('('));
  while (!in.Take(')')) {
    NIMBRA_TRY(in.Expect('('));
    EnvelopeAddress addr;
    NIMBRA_ASSIGN_OR_RETURN(addr.name, in.NString());
    NIMBRA_ASSIGN_OR_RETURN(addr.adl, in.NString());
    NIMBRA_ASSIGN_OR_RETURN(addr.mailbox, in.NString());
    NIMBRA_ASSIGN_OR_RETURN(addr.host, in.NString());
    NIMBRA_TRY(in.Expect(')'));
    list.push_back(std::move(addr));
  }
  return list;
}

// The ten fields come in fixed order. The date, subject, in-reply-to and message-id may each be
// NIL, and each address list may be NIL.
Result<Envelope> ParseEnvelope(Tokenizer& in) {
  Envelope env;
  NIMBRA_TRY(in.Expect('('));
  NIMBRA_ASSIGN_OR_RETURN(env.date, in.NString());
  NIMBRA_ASSIGN_OR_RETURN(env.subject, in.NString());
  NIMBRA_ASSIGN_OR_RETURN(env.from, ParseAddressList(in));
  NIMBRA_ASSIGN_OR_RETURN(env.sender, ParseAddressList(in));
  NIMBRA_ASSIGN_OR_RETURN(env.reply_to, ParseAddressList(in));
  NIMBRA_ASSIGN_OR_RETURN(env.to, ParseAddressList(in));
  NIMBRA_ASSIGN_OR_RETURN(env.cc, ParseAddressList(in));
  NIMBRA_ASSIGN_OR_RETURN(env.bcc, ParseAddressList(in));
  NIMBRA_ASSIGN_OR_RETURN(env.in_reply_to, in.NString());
  NIMBRA_ASSIGN_OR_RETURN(env.message_id, in.NString());
  NIMBRA_TRY(in.Expect(')'));
  return env;
}

// A second '(' right after the opening one can only start a child body, so it marks a multipart.
Result<BodyStructure> ParseBody(Tokenizer& in, int depth_left) {
  if (depth_left <= 0) return Fail(TooDeep(in));
  BodyStructure body;
  NIMBRA_TRY(in.Expect('('));
  if (in.Peek() == '(') {
    NIMBRA_TRY(ParseBodyTypeMpart(in, body, depth_left));
  } else {
    NIMBRA_TRY(ParseBodyType1part(in, body, depth_left));
  }
  NIMBRA_TRY(in.Expect(')'));
  return body;
}

// Names are accepted as atom, quoted string or literal, and "INBOX" is not case-normalised here.
// Example: "R&D" has no '-' after '&', so decoding fails and the name is kept as sent.
Result<std::string> ParseMailbox(Tokenizer& in) {
  NIMBRA_ASSIGN_OR_RETURN(std::string name, in.AString());
  if (auto decoded = DecodeModifiedUtf7(name)) return std::move(*decoded);
  return name;  // not valid modified UTF-7 (a server sending UTF-8): keep it as sent
}

namespace {

// tagged-ext-val = tagged-ext-simple / "(" [tagged-ext-comp] ")"
Result<ExtendedValue> ParseTaggedExtVal(Tokenizer& in, int depth_left) {
  // Every list level costs one unit of the depth budget, and the check runs before either branch.
  if (depth_left <= 0) return Fail(TooDeep(in));
  ExtendedValue value;
  // is_list tells an empty list "()" apart from a simple value with empty text.
  if (in.Take('(')) {
    value.is_list = true;
    while (!in.Take(')')) {
      if (in.AtEnd()) return Fail(SyntaxError("unterminated list", in.Position()));
      NIMBRA_ASSIGN_OR_RETURN(ExtendedValue item, ParseTaggedExtVal(in, depth_left - 1));
      value.list.push_back(std::move(item));
    }
    return value;
  }
  NIMBRA_ASSIGN_OR_RETURN(value.text, in.AString());
  return value;
}

}  // namespace

Result<ListData> ParseMailboxList(Tokenizer& in, int depth_left) {
  ListData list;
  NIMBRA_ASSIGN_OR_RETURN(list.attributes, ParseFlagList(in));
  // NIL leaves the delimiter unset, which MailboxBaseName treats as a flat name. Otherwise it must
  // be a quoted or literal string of exactly one character.
  if (!in.TakeNil()) {
    NIMBRA_ASSIGN_OR_RETURN(std::string delimiter, in.String());
    if (delimiter.size() != 1) return Fail(SyntaxError("bad hierarchy delimiter", in.Position()));
    list.delimiter = delimiter[0];
  }
  NIMBRA_ASSIGN_OR_RETURN(list.mailbox, ParseMailbox(in));
  // Extended items are tag/value pairs. Tags are upper-cased so that callers can compare them
  // exactly.
  if (in.Take('(')) {
    // mbox-list-extended = "(" [mbox-list-extended-item *(SP mbox-list-extended-item)] ")"
    while (!in.Take(')')) {
      if (in.AtEnd()) return Fail(SyntaxError("unterminated list", in.Position()));
      NIMBRA_ASSIGN_OR_RETURN(std::string tag, in.AString());
      NIMBRA_ASSIGN_OR_RETURN(ExtendedValue value, ParseTaggedExtVal(in, depth_left - 1));
      list.extended.emplace_back(AsciiUppercase(tag), std::move(value));
    }
  }
  return list;
}

Result<VanishedData> ParseVanished(Tokenizer& in) {
  VanishedData out;
  if (in.Take('(')) {
    if (!in.TakeKeyword("EARLIER")) return Fail(SyntaxError("unknown VANISHED tag", in.Position()));
    NIMBRA_TRY(in.Expect(')'));
    out.earlier = true;
  }
  NIMBRA_ASSIGN_OR_RETURN(std::string_view set, in.Atom());
  // known-uids = sequence-set without "*": n or n:m, comma separated.
  auto number = [](std::string_view digits) -> std::optional<uint32_t> {
    // At most ten digits always fits in uint64 before the UINT32_MAX check. Zero is rejected
    // because it is not a valid UID.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n == 0 || n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(n);
  };
  // Items are split on commas, and each one is n or n:m. A reversed range is normalised, so "7:3"
  // becomes (3, 7). An empty item such as the middle of "1,,2" fails, but a trailing comma leaves
  // nothing more to split and is accepted.
  while (!set.empty()) {
    size_t comma = set.find(',');
    std::string_view item = set.substr(0, comma);
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    size_t colon = item.find(':');
    auto first = number(item.substr(0, colon));
    auto last = colon == std::string_view::npos ? first : number(item.substr(colon + 1));
    if (!first || !last) return Fail(SyntaxError("malformed VANISHED set", in.Position()));
    out.ranges.emplace_back(std::min(*first, *last), std::max(*first, *last));
  }
  // Guards against a set that produced no ranges at all.
  if (out.ranges.empty()) return Fail(SyntaxError("empty VANISHED set", in.Position()));
  return out;
}

Result<StatusData> ParseStatusData(Tokenizer& in) {
  StatusData status;
  NIMBRA_ASSIGN_OR_RETURN(status.mailbox, ParseMailbox(in));
  NIMBRA_TRY(in.Expect('('));
  while (!in.Take(')')) {
    // Attribute names are compared upper-cased, and each one must be followed by a number.
    NIMBRA_ASSIGN_OR_RETURN(std::string_view name_view, in.Atom());
    std::string name = AsciiUppercase(name_view);
    NIMBRA_ASSIGN_OR_RETURN(uint64_t value, in.Number());
    // The 32-bit fields reject values above UINT32_MAX instead of truncating them. HIGHESTMODSEQ
    // keeps all 64 bits.
    auto as32 = [&]() -> Result<uint32_t> {
      if (value > UINT32_MAX) return Fail(SyntaxError("status value too large", in.Position()));
      return static_cast<uint32_t>(value);
    };
    if (name == "MESSAGES") {
      NIMBRA_ASSIGN_OR_RETURN(status.messages, as32());
    } else if (name == "RECENT") {
      NIMBRA_ASSIGN_OR_RETURN(status.recent, as32());
    } else if (name == "UIDNEXT") {
      NIMBRA_ASSIGN_OR_RETURN(status.uid_next, as32());
    } else if (name == "UIDVALIDITY") {
      NIMBRA_ASSIGN_OR_RETURN(status.uid_validity, as32());
    } else if (name == "UNSEEN") {
      NIMBRA_ASSIGN_OR_RETURN(status.unseen, as32());
    } else if (name == "HIGHESTMODSEQ") {
      // For any other attribute the number is still read, so that parsing stays aligned, and then
      // dropped.
      status.highest_mod_seq = value;
    }  // other attributes (SIZE, DELETED, ...) are not asked for
  }
  return status;
}

// seq is the message sequence number that came before FETCH. Items may come in any order. Items
// not sent keep their default values, and BuildEnvelope uses that to detect an incomplete
// response.
Result<FetchData> ParseMsgAtt(Tokenizer& in, uint32_t seq, int depth_left) {
  FetchData fetch;
  fetch.seq = seq;
  NIMBRA_TRY(in.Expect('('));
  while (!in.Take(')')) {
    if (in.AtEnd()) return Fail(SyntaxError("unterminated FETCH data", in.Position()));
    NIMBRA_ASSIGN_OR_RETURN(std::string_view name_view, in.Atom());
    std::string name = AsciiUppercase(name_view);
    if (name == "UID") {
      NIMBRA_ASSIGN_OR_RETURN(fetch.uid, in.Number32());
    } else if (name == "FLAGS") {
      NIMBRA_ASSIGN_OR_RETURN(fetch.flags, ParseFlagList(in));
    } else if (name == "ENVELOPE") {
      NIMBRA_ASSIGN_OR_RETURN(fetch.envelope, ParseEnvelope(in));
    } else if (name == "RFC822.SIZE") {
      NIMBRA_ASSIGN_OR_RETURN(uint64_t size, in.Number());
      // Number yields a uint64. Values above INT64_MAX are rejected so that the signed field can
      // never go negative.
      if (size > static_cast<uint64_t>(INT64_MAX))
        return Fail(SyntaxError("size too large", in.Position()));
      fetch.rfc822_size = static_cast<int64_t>(size);
    } else if (name == "BODYSTRUCTURE" || (name == "BODY" && in.Peek() == '(')) {
      NIMBRA_ASSIGN_OR_RETURN(fetch.body_structure, ParseBody(in, depth_left));
    } else if (name == "MODSEQ") {
      // fetch-mod-resp = "MODSEQ" SP "(" permsg-modsequence ")"
      NIMBRA_TRY(in.Expect('('));
      NIMBRA_ASSIGN_OR_RETURN(fetch.mod_seq, in.Number());
      NIMBRA_TRY(in.Expect(')'));
    } else if (name == "INTERNALDATE") {
      NIMBRA_ASSIGN_OR_RETURN(fetch.internal_date, in.String());
    } else if (name == "BODY" || name == "BINARY" || name == "RFC822" ||
               name == "RFC822.HEADER" || name == "RFC822.TEXT") {
      BodySection section;
      // RFC822.HEADER and RFC822.TEXT are stored under their section names. RFC822 keeps an empty
      // section, meaning the whole message.
      if (name == "RFC822.HEADER") section.section = "HEADER";
      if (name == "RFC822.TEXT") section.section = "TEXT";
      if (name == "BODY" || name == "BINARY") {
        NIMBRA_TRY(in.Expect('['));
        // section-spec holds atoms, numbers and a parenthesised header list, never "]".
        std::string spec;
        int depth = 0;
        while (!(depth == 0 && in.Peek() == ']')) {
          if (in.AtEnd()) return Fail(SyntaxError("unterminated section", in.Position()));
          if (in.Take('(')) {
            // Parenthesis depth is bounded by the same budget as other nesting.
            if (++depth > depth_left) return Fail(TooDeep(in));
            spec += spec.empty() || spec.back() == '(' ? "(" : " (";
          } else if (in.Take(')')) {
            // A ')' with no matching '(' is rejected here. A '(' that never closes runs into the
            // AtEnd check.
            if (--depth < 0) return Fail(SyntaxError("unbalanced section", in.Position()));
            spec += ")";
          } else {
            std::string part;
            if (char c = in.Peek(); c == '"' || c == '{') {
              NIMBRA_ASSIGN_OR_RETURN(part, in.String());
            } else {
              NIMBRA_ASSIGN_OR_RETURN(std::string_view atom, in.Atom());
              part = std::string(atom);
            }
            if (!spec.empty() && spec.back() != '(') spec += " ";
            spec += part;
          }
        }
        NIMBRA_TRY(in.Expect(']'));
        section.section = std::move(spec);
        // A "<origin>" follows without a space.
        if (in.Peek() == '<') {
          // The origin must be '<', at least one digit and '>', and its value must stay within
          // uint32. Example: "<1024>" gives 1024. The check runs before each multiplication, so
          // the value never wraps.
          NIMBRA_ASSIGN_OR_RETURN(std::string_view origin, in.Atom());
          if (origin.size() < 3 || origin.back() != '>')
            return Fail(SyntaxError("bad section origin", in.Position()));
          uint32_t value = 0;
          for (char c : origin.substr(1, origin.size() - 2)) {
            if (c < '0' || c > '9' || value > (UINT32_MAX - 9) / 10)
              return Fail(SyntaxError("bad section origin", in.Position()));
            value = value * 10 + static_cast<uint32_t>(c - '0');
          }
          section.origin = value;
        }
      }
      // The section content follows as an nstring. NIL is kept as NString reports it, and the
      // section is appended in the order received.
      NIMBRA_ASSIGN_OR_RETURN(section.content, in.NString());
      fetch.sections.push_back(std::move(section));
    } else {
      // An item we did not ask for (X-GM-LABELS, SAVEDATE, BINARY.SIZE[...], ...).
      if (in.Peek() == '[') {
        NIMBRA_TRY(in.Expect('['));
        while (!in.Take(']')) {
          if (in.AtEnd()) return Fail(SyntaxError("unterminated section", in.Position()));
          NIMBRA_TRY(SkipValue(in, depth_left));
        }
      }
      NIMBRA_TRY(SkipValue(in, depth_left));
    }
  }
  return fetch;
}

Result<StatusResponse> ParseRespText(Tokenizer& in, StatusResponse status) {
  // The optional code's name is upper-cased. Its arguments are collected as strings.
  if (in.Take('[')) {
    ResponseCode code;
    NIMBRA_ASSIGN_OR_RETURN(std::string_view name, in.Atom());
    code.name = AsciiUppercase(name);
    while (!in.Take(']')) {
      if (in.AtEnd()) return Fail(SyntaxError("unterminated response code", in.Position()));
      // Parentheses are dropped, so a list argument contributes its items as separate args.
      if (in.Take('(') || in.Take(')')) continue;  // lists are flattened
      NIMBRA_ASSIGN_OR_RETURN(std::string arg, in.AString());
      // AString also accepts "]"; a code's last argument ends there.
      bool closes = !arg.empty() && arg.back() == ']';
      if (closes) arg.pop_back();
      if (!arg.empty()) code.args.push_back(std::move(arg));
      if (closes) break;
    }
    status.code = std::move(code);
  }
  // Whatever remains on the line after the code becomes the human-readable text.
  status.text = std::string(in.Rest());
  return status;
}

namespace {

Result<Response> ParseTokens(Tokenizer& in, const ReadLimits& limits);

}  // namespace

Result<Response> ParseResponse(std::string_view raw, const ReadLimits& limits) {
  Tokenizer in(raw);
  return ParseTokens(in, limits);
}

Result<Response> ParseResponse(RawResponse& raw, const ReadLimits& limits) {
  // The reader's literals are handed to the Tokenizer along with the text.
  Tokenizer in(raw.text, &raw.literals);
  return ParseTokens(in, limits);
}

namespace {

Result<Response> ParseTokens(Tokenizer& in, const ReadLimits& limits) {
  // A leading '+' marks a continuation request. The rest of the line is kept without parsing.
  if (in.Take('+')) return ContinuationRequest{std::string(in.Rest())};
  NIMBRA_ASSIGN_OR_RETURN(std::string_view tag, in.Atom());
  // Any tag other than "*" is a tagged completion. Only OK, NO and BAD are accepted there; PREAUTH
  // and BYE are valid only untagged.
  if (tag != "*") {
    StatusResponse status;
    status.tag = std::string(tag);
    NIMBRA_ASSIGN_OR_RETURN(std::string_view kind, in.Atom());
    std::string upper = AsciiUppercase(kind);
    if (upper == "OK") status.kind = StatusKind::Ok;
    else if (upper == "NO") status.kind = StatusKind::No;
    else if (upper == "BAD") status.kind = StatusKind::Bad;
    else return Fail(SyntaxError("unknown completion", in.Position()));
    return ParseRespText(in, std::move(status));
  }
  UntaggedResponse untagged;
  // A leading number means message data. EXISTS, RECENT, EXPUNGE and FETCH are typed. Any other
  // word after a number becomes UnknownData, and the rest of the line is not parsed.
  if (std::isdigit(static_cast<unsigned char>(in.Peek()))) {
    NIMBRA_ASSIGN_OR_RETURN(uint32_t number, in.Number32());
    NIMBRA_ASSIGN_OR_RETURN(std::string_view kind, in.Atom());
    std::string upper = AsciiUppercase(kind);
    if (upper == "EXISTS") {
      untagged.data = ExistsData{number};
    } else if (upper == "RECENT") {
      untagged.data = RecentData{number};
    } else if (upper == "EXPUNGE") {
      untagged.data = ExpungeData{number};
    } else if (upper == "FETCH") {
      NIMBRA_ASSIGN_OR_RETURN(FetchData fetch, ParseMsgAtt(in, number, limits.max_depth));
      untagged.data = std::move(fetch);
    } else {
      untagged.data = UnknownData{upper};
    }
    return untagged;
  }
  NIMBRA_ASSIGN_OR_RETURN(std::string_view kind, in.Atom());
  std::string upper = AsciiUppercase(kind);
  // Untagged status responses, including PREAUTH and BYE, share the response-text parsing with
  // tagged ones.
  if (upper == "OK" || upper == "NO" || upper == "BAD" || upper == "PREAUTH" || upper == "BYE") {
    StatusResponse status;
    status.kind = upper == "OK"        ? StatusKind::Ok
                  : upper == "NO"      ? StatusKind::No
                  : upper == "BAD"     ? StatusKind::Bad
                  : upper == "PREAUTH" ? StatusKind::Preauth
                                       : StatusKind::Bye;
    NIMBRA_ASSIGN_OR_RETURN(untagged.data, ParseRespText(in, std::move(status)));
  } else if (upper == "CAPABILITY") {
    CapabilityData caps;
    // Capabilities run to the end of the line. They are upper-cased so that later checks can
    // compare them exactly.
    while (!in.AtEnd()) {
      NIMBRA_ASSIGN_OR_RETURN(std::string_view cap, in.Atom());
      caps.capabilities.push_back(AsciiUppercase(cap));
    }
    untagged.data = std::move(caps);
  } else if (upper == "FLAGS") {
    NIMBRA_ASSIGN_OR_RETURN(std::vector<std::string> flags, ParseFlagList(in));
    untagged.data = FlagsData{std::move(flags)};
  } else if (upper == "LIST" || upper == "LSUB") {
    NIMBRA_ASSIGN_OR_RETURN(ListData list, ParseMailboxList(in, limits.max_depth));
    list.lsub = upper == "LSUB";
    untagged.data = std::move(list);
  } else if (upper == "VANISHED") {
    NIMBRA_ASSIGN_OR_RETURN(VanishedData vanished, ParseVanished(in));
    untagged.data = std::move(vanished);
  } else if (upper == "STATUS") {
    NIMBRA_ASSIGN_OR_RETURN(StatusData status, ParseStatusData(in));
    untagged.data = std::move(status);
  } else if (upper == "SEARCH") {
    SearchData search;
    // Reading stops at '(', so a trailing parenthesised item such as a CONDSTORE "(MODSEQ n)" is
    // not read as a number and is left unparsed.
    while (!in.AtEnd() && in.Peek() != '(') {
      NIMBRA_ASSIGN_OR_RETURN(uint32_t number, in.Number32());
      search.numbers.push_back(number);
    }
    untagged.data = std::move(search);
  } else {
    // Unknown untagged kinds are kept by their upper-cased name, and their arguments are not
    // parsed.
    untagged.data = UnknownData{upper};
  }
  return untagged;
}

}  // namespace

}  // namespace nimbra::imap
