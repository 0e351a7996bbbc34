/*
 * Reads a header block with GMime, either as an ordered list of canonical fields or as a
 * MessageEnvelope, and rewrites Base64 encoded words as Q words. Both readers call InitMimeLibrary
 * first, then chain a memory stream, a parser and the constructed message. Each of these is held
 * in a GObjectPtr, so it is unreferenced on every return path. Header values are taken raw,
 * unfolded and trimmed, and only then decoded field by field.
 */
#include "backend/mailclient/mime_headers.h"

#include <cctype>
#include <chrono>

#include "backend/core/utf8.h"
#include "backend/mailclient/encoded_words.h"
#include "backend/mailclient/mime_gobject.h"
#include "backend/mailclient/mime_library.h"

namespace nimbra {
namespace {

using mime::GObjectPtr;

Timestamp ParseDate(const std::string& value) {
  // An absent or empty Date gives the epoch, the same as an unparsable one.
  if (value.empty()) return Timestamp{};
  GDateTime* parsed = g_mime_utils_header_decode_date(value.c_str());
  if (parsed == nullptr) return Timestamp{};
  // Whole seconds are scaled and the sub-second part added: unix 10 with microsecond 500 gives
  // 10,000,500.
  const int64_t micros =
      g_date_time_to_unix(parsed) * 1'000'000 + g_date_time_get_microsecond(parsed);
  g_date_time_unref(parsed);
  return Timestamp{std::chrono::microseconds{micros}};
}

}  // namespace

std::string RewriteBase64Words(std::string_view value) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while ((pos = value.find("=?", pos)) != std::string_view::npos) {
    const size_t charset_end = value.find('?', pos + 2);
    // The encoding letter and the '?' after it must fit before the end, or no word can follow, so
    // the scan stops.
    if (charset_end == std::string_view::npos || charset_end + 2 >= value.size()) break;
    const char encoding = value[charset_end + 1];
    const size_t data_start = charset_end + 3;
    const size_t end = value.find("?=", data_start);
    if (value[charset_end + 2] != '?' || (encoding != 'b' && encoding != 'B') ||
        end == std::string_view::npos) {
      // Only the "=?" is skipped, so a real word that begins inside this text is still found.
      pos += 2;
      continue;
    }
    std::string encoded(value.substr(data_start, end - data_start));
    // The payload must be non-empty, a multiple of four long and drawn from the Base64 alphabet;
    // otherwise it stays as written and the scan resumes after its "?=".
    const bool well_formed = !encoded.empty() && encoded.size() % 4 == 0 &&
                             encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnop"
                                                       "qrstuvwxyz0123456789+/=") ==
                                 std::string::npos;
    if (!well_formed) {
      pos = end + 2;
      continue;
    }
    gsize length = 0;
    mime::GCharPtr decoded(reinterpret_cast<char*>(g_base64_decode(encoded.c_str(), &length)));
    // The untouched text since the last rewritten word is copied, then "=?charset?" with the
    // encoding switched to Q.
    out.append(value.substr(copied, pos - copied));
    out.append(value.substr(pos, charset_end + 1 - pos)).append("Q?");
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each decoded byte becomes =XX in upper-case hex. "=?UTF-8?B?SGk=?=" decodes to 0x48 0x69 and
    // is written as "=?UTF-8?Q?=48=69?=".
    for (gsize i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(decoded.get()[i]);
      out.push_back('=');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
    out.append("?=");
    pos = copied = end + 2;
  }
  // copied stays 0 only when no word was rewritten, so the input is returned as it is.
  if (copied == 0) return std::string(value);
  out.append(value.substr(copied));
  return out;
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    // Only the character after a '-' is upper-cased, so "x-CAMPAIGN" becomes "X-Campaign".
    upper = c == '-';
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ReadHeaderFields(std::string_view headers) {
  InitMimeLibrary();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(headers.data(), headers.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  std::vector<std::pair<std::string, std::string>> fields;
  // When GMime builds no message, the result is an empty list rather than an error.
  if (!message) return fields;
  GMimeHeaderList* list = g_mime_object_get_header_list(reinterpret_cast<GMimeObject*>(message.get()));
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    // A header without a name or value yields empty strings instead of being dropped, which keeps
    // the count and order.
    fields.emplace_back(CanonicalHeaderName(name ? name : ""),
                        mime::UnfoldHeaderValue(raw ? raw : ""));
  }
  return fields;
}

Result<MessageEnvelope> ParseEnvelopeFromHeaders(std::string_view headers) {
  InitMimeLibrary();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(headers.data(), headers.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return Fail("parse headers: no readable header block");
  auto* object = reinterpret_cast<GMimeObject*>(message.get());

  MessageEnvelope envelope;
  // Message-Id and In-Reply-To are only made valid UTF-8. Unlike the subject, they are not
  // decoded.
  envelope.message_id = UTF8OrWindows1252(mime::RawHeader(object, "Message-Id"));
  envelope.in_reply_to = UTF8OrWindows1252(mime::RawHeader(object, "In-Reply-To"));
  envelope.subject = DecodeHeaderText(mime::RawHeader(object, "Subject"));
  envelope.from = ParseAddressList(mime::RawHeader(object, "From"));
  envelope.to = ParseAddressList(mime::RawHeader(object, "To"));
  envelope.cc = ParseAddressList(mime::RawHeader(object, "Cc"));
  envelope.bcc = ParseAddressList(mime::RawHeader(object, "Bcc"));
  envelope.reply_to = ParseAddressList(mime::RawHeader(object, "Reply-To"));
  envelope.date = ParseDate(mime::RawHeader(object, "Date"));
  return envelope;
}

}  // namespace nimbra
