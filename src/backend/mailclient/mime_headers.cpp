#include "backend/mailclient/mime_headers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include "backend/core/ascii.h"
#include "backend/mailclient/mime_gobject.h"
#include "backend/mailclient/mime_library.h"

namespace nimbra {
namespace {

using mime::GObjectPtr;

// Fails on the first encoded word ("=?charset?B|Q?text?=") whose charset is not one of the three
// the system decodes; RFC 2231 language suffixes ("utf-8*en") are ignored.
Status CheckEncodedWordCharsets(std::string_view value) {
  static constexpr std::array<std::string_view, 3> kKnown = {"utf-8", "iso-8859-1", "us-ascii"};
  size_t pos = 0;
  while ((pos = value.find("=?", pos)) != std::string_view::npos) {
    const size_t charset_start = pos + 2;
    const size_t charset_end = value.find('?', charset_start);
    if (charset_end == std::string_view::npos || charset_end + 2 >= value.size()) break;
    const char encoding = value[charset_end + 1];
    const bool is_word = value[charset_end + 2] == '?' &&
                         (encoding == 'b' || encoding == 'B' || encoding == 'q' || encoding == 'Q') &&
                         value.find("?=", charset_end + 3) != std::string_view::npos;
    if (!is_word) {
      pos = charset_start;
      continue;
    }
    std::string_view charset = value.substr(charset_start, charset_end - charset_start);
    charset = charset.substr(0, charset.find('*'));
    const std::string lowered = AsciiLowercase(charset);
    if (std::find(kKnown.begin(), kKnown.end(), lowered) == kKnown.end()) {
      return Fail("unhandled charset \"" + std::string(charset) + "\"");
    }
    pos = value.find("?=", charset_end + 3) + 2;
  }
  return {};
}

// A mailbox address that reads as local part "@" domain. GMime's lenient reader makes something
// of almost any text; what it cannot make an address of counts as unparsable. (Its strict mode
// is not used: it leaks memory on some malformed lists.)
bool IsAddrSpec(std::string_view address) {
  const size_t at = address.rfind('@');
  return at != std::string_view::npos && at > 0 && at + 1 < address.size() &&
         address.find_first_of(" \t<>,;") == std::string_view::npos;
}

// Appends the mailboxes of the list (group members in place of their group); false when one of
// them has no usable address.
bool AppendAddresses(InternetAddressList* list, std::vector<Address>& out) {
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      if (!AppendAddresses(internet_address_group_get_members(
                               reinterpret_cast<InternetAddressGroup*>(address)),
                           out)) {
        return false;
      }
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    const char* name = internet_address_get_name(address);
    const char* addr =
        internet_address_mailbox_get_addr(reinterpret_cast<InternetAddressMailbox*>(address));
    if (addr == nullptr || !IsAddrSpec(addr)) return false;
    out.push_back(Address{.name = name ? name : "", .address = addr});
  }
  return true;
}

bool HasGroup(InternetAddressList* list) {
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    if (INTERNET_ADDRESS_IS_GROUP(internet_address_list_get_address(list, i))) return true;
  }
  return false;
}

Timestamp ParseDate(const std::string& value) {
  if (value.empty()) return Timestamp{};
  GDateTime* parsed = g_mime_utils_header_decode_date(value.c_str());
  if (parsed == nullptr) return Timestamp{};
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
    if (charset_end == std::string_view::npos || charset_end + 2 >= value.size()) break;
    const char encoding = value[charset_end + 1];
    const size_t data_start = charset_end + 3;
    const size_t end = value.find("?=", data_start);
    if (value[charset_end + 2] != '?' || (encoding != 'b' && encoding != 'B') ||
        end == std::string_view::npos) {
      pos += 2;
      continue;
    }
    std::string encoded(value.substr(data_start, end - data_start));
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
    out.append(value.substr(copied, pos - copied));
    out.append(value.substr(pos, charset_end + 1 - pos)).append("Q?");
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (gsize i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(decoded.get()[i]);
      out.push_back('=');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
    out.append("?=");
    pos = copied = end + 2;
  }
  if (copied == 0) return std::string(value);
  out.append(value.substr(copied));
  return out;
}

Result<std::string> DecodeHeaderWords(std::string_view value) {
  NIMBRA_TRY(CheckEncodedWordCharsets(value));
  if (value.find("=?") == std::string_view::npos) return std::string(value);
  InitMimeLibrary();
  return mime::TakeGString(
      g_mime_utils_header_decode_text(nullptr, RewriteBase64Words(value).c_str()));
}

std::vector<Address> ParseAddressList(std::string_view text) {
  const std::string value = mime::UnfoldHeaderValue(text);
  if (value.empty()) return {};
  std::vector<Address> raw_fallback{Address{.name = "", .address = std::string(text)}};
  if (!CheckEncodedWordCharsets(value)) return raw_fallback;
  InitMimeLibrary();
  GObjectPtr<InternetAddressList> list(
      internet_address_list_parse(nullptr, RewriteBase64Words(value).c_str()));
  if (!list) return raw_fallback;
  std::vector<Address> addresses;
  if (!AppendAddresses(list.get(), addresses)) return raw_fallback;
  if (addresses.empty() && !HasGroup(list.get())) return raw_fallback;
  return addresses;
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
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
  if (!message) return fields;
  GMimeHeaderList* list = g_mime_object_get_header_list(reinterpret_cast<GMimeObject*>(message.get()));
  const int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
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
  envelope.message_id = mime::RawHeader(object, "Message-Id");
  envelope.in_reply_to = mime::RawHeader(object, "In-Reply-To");
  std::string subject = mime::RawHeader(object, "Subject");
  auto decoded = DecodeHeaderWords(subject);
  envelope.subject = decoded ? std::move(*decoded) : std::move(subject);
  envelope.from = ParseAddressList(mime::RawHeader(object, "From"));
  envelope.to = ParseAddressList(mime::RawHeader(object, "To"));
  envelope.cc = ParseAddressList(mime::RawHeader(object, "Cc"));
  envelope.bcc = ParseAddressList(mime::RawHeader(object, "Bcc"));
  envelope.reply_to = ParseAddressList(mime::RawHeader(object, "Reply-To"));
  envelope.date = ParseDate(mime::RawHeader(object, "Date"));
  return envelope;
}

}  // namespace nimbra
