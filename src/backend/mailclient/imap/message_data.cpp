/*
 * Turns the parts of an IMAP FETCH response into a MessageEnvelope. BuildEnvelope requires UID,
 * FLAGS, ENVELOPE and RFC822.SIZE. It maps system flags, decodes the subject and display names
 * with DecodeHeaderText, reads the date with ParseMailDate, and walks the BODYSTRUCTURE for
 * attachment-like parts. Fetched header.fields sections are parsed into a map keyed by canonical
 * header names. References is taken out of that map, and the rest is kept as classification
 * headers.
 */
#include "backend/mailclient/imap/message_data.h"

#include "backend/core/ascii.h"
#include "backend/core/utf8.h"
#include "backend/mailclient/encoded_words.h"
#include "backend/mailclient/mail_date.h"
#include "backend/mailclient/mime_headers.h"

namespace nimbra::imap {
namespace {

// The first message identifier of a header value, without its angle brackets.
std::string FirstMessageId(std::string_view value) {
  value = AsciiTrim(value);
  size_t open = value.find('<');
  if (open != std::string_view::npos) {
    size_t close = value.find('>', open);
    // Returns the text between the first "<" and the next ">". Without brackets it returns the
    // first white-space-separated word, e.g. "abc@x more" gives "abc@x".
    if (close != std::string_view::npos) return std::string(value.substr(open + 1, close - open - 1));
  }
  size_t space = value.find_first_of(" \t\r\n");
  return std::string(value.substr(0, space));
}

// Keys are compared in lower case, so name must be given lowercase. An absent parameter and an
// empty one both give the empty string.
std::string ParamValue(const BodyParams& params, std::string_view name) {
  for (const auto& [key, value] : params)
    if (AsciiLowercase(key) == name) return value;
  return {};
}

// The order of checks decides. An "attachment" disposition wins. Then text/plain, text/html and
// any "inline" part are never attachments. Then a filename or name parameter makes one. Otherwise
// only application, image, audio and video count. E.g. an inline image/png is not an attachment,
// but a text/csv with a name parameter is.
bool PartIsAttachment(const BodyStructure& part) {
  std::string disposition = part.disposition ? AsciiLowercase(part.disposition->value) : "";
  if (disposition == "attachment") return true;
  std::string type = AsciiLowercase(part.type);
  std::string media = type + "/" + AsciiLowercase(part.subtype);
  if (media == "text/plain" || media == "text/html" || disposition == "inline") return false;
  std::string filename;
  if (part.disposition) filename = ParamValue(part.disposition->params, "filename");
  if (filename.empty()) filename = ParamValue(part.params, "name");
  if (!filename.empty()) return true;
  return type == "application" || type == "image" || type == "audio" || type == "video";
}

bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  // A character is a token character when it is printable ASCII outside the MIME tspecials.
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

}  // namespace

std::vector<Address> ImapAddresses(const std::vector<EnvelopeAddress>& list) {
  std::vector<Address> out;
  out.reserve(list.size());
  for (const auto& addr : list) {
    // A NIL host marks a group: with a mailbox it opens one (the mailbox is the group's name),
    // without one it closes it. The members in between are ordinary addresses.
    if (!addr.host) continue;
    Address a;
    // A NIL display name becomes the empty string before decoding.
    a.name = DecodeHeaderText(addr.name.value_or(""));
    // A NIL mailbox becomes empty, giving "@host".
    a.address = UTF8OrWindows1252(addr.mailbox.value_or("") + "@" + *addr.host);
    out.push_back(std::move(a));
  }
  return out;
}

// Recurses into multipart children, so only leaf parts are tested. A null body, i.e. no
// BODYSTRUCTURE fetched, gives false.
bool BodyStructureHasAttachments(const BodyStructure* body) {
  if (body == nullptr) return false;
  if (body->IsMultipart()) {
    for (const auto& part : body->parts)
      if (BodyStructureHasAttachments(&part)) return true;
    return false;
  }
  return PartIsAttachment(*body);
}

// Returns the text after the last delimiter, e.g. "A/B/C" with '/' gives "C". With no delimiter
// known, or none present, it returns the whole path.
std::string MailboxBaseName(std::string_view path, std::optional<char> delimiter) {
  if (!delimiter) return std::string(path);
  size_t last = path.rfind(*delimiter);
  if (last == std::string_view::npos) return std::string(path);
  return std::string(path.substr(last + 1));
}

MessageFlags MapFlags(const std::vector<std::string>& flags) {
  MessageFlags out;
  for (const auto& flag : flags) {
    // Comparisons are exact and case-sensitive; keywords and other flags are ignored.
    if (flag == "\\Seen") out.is_read = true;
    else if (flag == "\\Flagged") out.is_starred = true;
    else if (flag == "\\Answered") out.is_answered = true;
    else if (flag == "\\Draft") out.is_draft = true;
    else if (flag == "\\Deleted") out.is_deleted = true;
  }
  return out;
}

// Only names made wholly of token characters are canonicalised. Any other key is kept verbatim.
std::string CanonicalHeaderKey(std::string_view key) {
  for (char c : key)
    if (!IsTokenChar(c)) return std::string(key);
  return CanonicalHeaderName(key);
}

ClassificationHeaders ParseHeaderBlock(std::string_view block) {
  ClassificationHeaders headers;
  std::string key, value;
  // Appends rather than replaces, so repeated headers keep all their values in order.
  auto flush = [&] {
    if (!key.empty()) headers[CanonicalHeaderKey(key)].push_back(std::string(AsciiTrim(value)));
    key.clear();
    value.clear();
  };
  while (!block.empty()) {
    size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    // A final line without a newline is still read, after which block is empty.
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A blank line ends the header block; anything after it is ignored.
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {  // folded continuation
      // A continuation with no header before it is dropped. Otherwise it joins with one space,
      // e.g. "Subject: a" followed by "\tb" gives "a b".
      if (!key.empty()) {
        value += ' ';
        value += AsciiTrim(line);
      }
      continue;
    }
    flush();
    size_t colon = line.find(':');
    // flush already saved the previous header. Continuation lines after a skipped line are also
    // dropped, because key is now empty.
    if (colon == std::string_view::npos || colon == 0) continue;  // not a header line
    std::string_view name = line.substr(0, colon);
    // A name containing white space, such as in "Subject :", is not taken as a header.
    if (name.find_first_of(" \t") != std::string_view::npos) continue;
    key = std::string(name);
    value = std::string(AsciiTrim(line.substr(colon + 1)));
  }
  flush();
  return headers;
}

std::optional<MessageEnvelope> BuildEnvelope(const FetchData& fetch) {
  // If any of these four is missing, no envelope is built.
  if (!fetch.uid || !fetch.flags || !fetch.envelope || !fetch.rfc822_size) return std::nullopt;
  MessageEnvelope out;
  out.uid = *fetch.uid;
  out.size = *fetch.rfc822_size;
  out.flags = MapFlags(*fetch.flags);
  const Envelope& env = *fetch.envelope;
  if (env.message_id) out.message_id = UTF8OrWindows1252(FirstMessageId(*env.message_id));
  if (env.in_reply_to) out.in_reply_to = UTF8OrWindows1252(FirstMessageId(*env.in_reply_to));
  out.subject = DecodeHeaderText(env.subject.value_or(""));
  if (env.date) {
    // A date ParseMailDate cannot read leaves out.date at its default.
    if (auto date = ParseMailDate(*env.date)) out.date = *date;
  }
  out.from = ImapAddresses(env.from);
  out.to = ImapAddresses(env.to);
  out.cc = ImapAddresses(env.cc);
  out.bcc = ImapAddresses(env.bcc);
  out.reply_to = ImapAddresses(env.reply_to);
  out.has_attachments =
      BodyStructureHasAttachments(fetch.body_structure ? &*fetch.body_structure : nullptr);
  for (const auto& section : fetch.sections) {
    if (!section.content || section.content->empty()) continue;
    // The lowercase prefix test matches both "HEADER.FIELDS" and "HEADER.FIELDS.NOT" sections.
    if (!AsciiLowercase(section.section).starts_with("header.fields")) continue;
    auto headers = ParseHeaderBlock(*section.content);
    // Asked for with them so that a reply is known for one at once; it classifies nothing.
    if (auto refs = headers.find("References"); refs != headers.end()) {
      // Only the first References value is kept.
      if (!refs->second.empty()) out.references = UTF8OrWindows1252(refs->second.front());
      headers.erase(refs);
    }
    // A later section with headers replaces the classification headers kept from an earlier one;
    // they are not merged.
    if (!headers.empty()) out.classification_headers = std::move(headers);
  }
  return out;
}

}  // namespace nimbra::imap
