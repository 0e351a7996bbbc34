#include "backend/mailclient/mime_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <random>
#include <utility>

#include <openssl/rand.h>

#include "backend/mailclient/mime_gobject.h"
#include "backend/mailclient/mime_library.h"
#include "backend/mailclient/quote.h"

namespace nimbra {
namespace {

using HeaderField = std::pair<std::string_view, std::string>;

// Header values come from the user and from other people's mail (In-Reply-To, names): a line
// break in one would start a header of the sender's choosing, so it becomes a space.
void WriteHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  for (char c : value) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  out.append("\r\n");
}

void RandomBytes(unsigned char* data, size_t size) {
  if (RAND_bytes(data, static_cast<int>(size)) == 1) return;
  std::random_device device;  // only when OpenSSL's generator is not seeded
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(device());
}

// 60 hex digits: a token (no quoting needed) that Base64 and quoted-printable lines cannot form
// by chance.
std::string RandomBoundary() {
  unsigned char bytes[30];
  RandomBytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (unsigned char b : bytes) {
    boundary.push_back(kHex[b >> 4]);
    boundary.push_back(kHex[b & 0x0F]);
  }
  return boundary;
}

std::string GString(char* text) { return mime::TakeGString(text); }

bool HasNonASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 127) return true;
  }
  return false;
}

// RFC 1123 with a numeric zone, in local time, with English names whatever the locale.
std::string FormatDate(std::chrono::system_clock::time_point now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const long offset_minutes = local.tm_gmtoff / 60;
  const long zone = std::labs(offset_minutes);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec, offset_minutes < 0 ? '-' : '+',
                zone / 60, zone % 60);
  return text;
}

// Quoted-printable with CR LF line ends. Any line break of the text (CR LF, LF or a lone CR) is
// a hard break; GMime's encoder wants LF, so breaks are normalised on the way in.
std::string EncodeQuotedPrintable(std::string_view text) {
  std::string normalized;
  normalized.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalized.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalized.push_back(text[i]);
    }
  }
  GMimeEncoding state;
  g_mime_encoding_init_encode(&state, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  std::string encoded(g_mime_encoding_outlen(&state, normalized.size()) + 16, '\0');
  encoded.resize(
      g_mime_encoding_flush(&state, normalized.data(), normalized.size(), encoded.data()));
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 38);
  for (char c : encoded) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// Base64 (RFC 4648, padded) in lines of kBase64LineLength characters joined by CR LF, no line
// break after the last line. Written straight into its place in `out`: a large attachment is
// never held a second time, encoded, beside the message that is being built.
void WriteBase64(std::string& out, std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t encoded = (data.size() + 2) / 3 * 4;
  if (encoded == 0) return;
  const size_t lines = (encoded + kBase64LineLength - 1) / kBase64LineLength;
  const size_t at = out.size();
  out.resize(at + encoded + 2 * (lines - 1));
  char* p = out.data() + at;
  size_t column = 0;
  auto put = [&](char c) {
    if (column == kBase64LineLength) {
      *p++ = '\r';
      *p++ = '\n';
      column = 0;
    }
    *p++ = c;
    ++column;
  };
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  if (const size_t rest = data.size() - i; rest > 0) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
}

// A parameter value as written after "name=": as it is when it is a MIME token, else a quoted
// string (encoded words hold "?" and "=", which strict readers refuse in a bare value).
std::string ParameterValue(std::string_view value) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?= \t";
  bool token = !value.empty();
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || kSpecials.find(c) != std::string_view::npos) token = false;
  }
  if (token) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string EncodeText(std::string_view text) {
  if (text.empty()) return {};
  InitMimeLibrary();
  return GString(g_mime_utils_header_encode_text(nullptr, std::string(text).c_str(), "utf-8"));
}

// Framing of one multipart body: "--boundary" before each part, "--boundary--" at the end.
class MultipartWriter {
 public:
  explicit MultipartWriter(std::string& out) : out_(out), boundary_(RandomBoundary()) {}
  const std::string& Boundary() const { return boundary_; }
  // Starts a part; header fields are written in the order given (callers pass them sorted).
  void BeginPart(std::initializer_list<HeaderField> headers) {
    out_.append(first_ ? "--" : "\r\n--").append(boundary_).append("\r\n");
    first_ = false;
    for (const auto& [name, value] : headers) WriteHeader(out_, name, value);
    out_.append("\r\n");
  }
  void Close() { out_.append(first_ ? "--" : "\r\n--").append(boundary_).append("--\r\n"); }

 private:
  std::string& out_;
  const std::string boundary_;
  bool first_{true};
};

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kTextHTML = "text/html; charset=utf-8";
constexpr std::string_view kQuotedPrintable = "quoted-printable";

void WriteTextPart(MultipartWriter& parts, std::string& out, std::string_view type,
                   std::string_view text) {
  parts.BeginPart({{"Content-Transfer-Encoding", std::string(kQuotedPrintable)},
                   {"Content-Type", std::string(type)}});
  out.append(EncodeQuotedPrintable(text));
}

void WriteAlternativeParts(MultipartWriter& parts, std::string& out, const OutgoingMessage& m) {
  WriteTextPart(parts, out, kTextPlain, m.text_body);
  WriteTextPart(parts, out, kTextHTML, m.html_body);
}

void WriteAlternativeMessage(std::string& out, const OutgoingMessage& m) {
  MultipartWriter parts(out);
  WriteHeader(out, "Content-Type", "multipart/alternative; boundary=" + parts.Boundary());
  out.append("\r\n");
  WriteAlternativeParts(parts, out, m);
  parts.Close();
}

void WriteAttachment(MultipartWriter& parts, std::string& out, const OutgoingAttachment& a) {
  const std::string disposition =
      std::string(a.is_inline ? "inline" : "attachment") + "; filename=" + Quoted(a.filename);
  const std::string type =
      (a.content_type.empty() ? std::string(kDefaultAttachmentType) : a.content_type) +
      "; name=" + ParameterValue(EncodeText(a.filename));
  if (a.is_inline && !a.content_id.empty()) {
    parts.BeginPart({{"Content-Disposition", disposition},
                     {"Content-Id", "<" + a.content_id + ">"},
                     {"Content-Transfer-Encoding", "base64"},
                     {"Content-Type", type}});
  } else {
    parts.BeginPart({{"Content-Disposition", disposition},
                     {"Content-Transfer-Encoding", "base64"},
                     {"Content-Type", type}});
  }
  WriteBase64(out, a.data);
}

void WriteMixedMessage(std::string& out, const OutgoingMessage& m) {
  MultipartWriter parts(out);
  WriteHeader(out, "Content-Type", "multipart/mixed; boundary=" + parts.Boundary());
  out.append("\r\n");
  if (m.text_body.empty() && !m.html_body.empty()) {
    WriteTextPart(parts, out, kTextHTML, m.html_body);
  } else if (!m.html_body.empty()) {
    MultipartWriter alternative(out);
    parts.BeginPart({{"Content-Type", "multipart/alternative; boundary=" + alternative.Boundary()}});
    WriteAlternativeParts(alternative, out, m);
    alternative.Close();
  } else {
    WriteTextPart(parts, out, kTextPlain, m.text_body);
  }
  for (const OutgoingAttachment& attachment : m.attachments) {
    WriteAttachment(parts, out, attachment);
  }
  parts.Close();
}

void WriteSinglePart(std::string& out, std::string_view type, std::string_view text) {
  WriteHeader(out, "Content-Type", type);
  WriteHeader(out, "Content-Transfer-Encoding", kQuotedPrintable);
  out.append("\r\n").append(EncodeQuotedPrintable(text));
}

}  // namespace

std::string GenerateMessageID(std::string_view sender_address) {
  const size_t at = sender_address.rfind('@');
  const std::string_view domain =
      at == std::string_view::npos ? kFallbackMessageIdDomain : sender_address.substr(at + 1);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  uint64_t random = 0;
  RandomBytes(reinterpret_cast<unsigned char*>(&random), sizeof random);
  random &= 0x7FFF'FFFF'FFFF'FFFFULL;
  return std::to_string(nanos) + "." + std::to_string(random) + "@" + std::string(domain);
}

std::string FormatAddress(const Address& address) {
  if (address.name.empty()) return address.address;
  InitMimeLibrary();
  // A phrase, not free text: a name such as "Doe, John" must be quoted or it reads as two
  // addresses.
  std::string name = GString(
      g_mime_utils_header_encode_phrase(nullptr, address.name.c_str(), "utf-8"));
  return name + " <" + address.address + ">";
}

std::string FormatAddressList(const std::vector<Address>& addresses) {
  std::string out;
  for (const Address& address : addresses) {
    if (!out.empty()) out.append(", ");
    out.append(FormatAddress(address));
  }
  return out;
}

Result<BuiltMessage> BuildMIMEMessage(const OutgoingMessage& m) {
  BuiltMessage built;
  built.message_id = GenerateMessageID(m.from_address);
  std::string& out = built.bytes;
  // Room for everything at once: growing by doubling would hold the message twice meanwhile.
  size_t estimate = 4096 + 3 * (m.text_body.size() + m.html_body.size() + m.subject.size());
  for (const OutgoingAttachment& a : m.attachments) {
    estimate += 1024 + 3 * a.filename.size() + (a.data.size() + 2) / 3 * 4 * 78 / 76;
  }
  out.reserve(estimate);
  WriteHeader(out, "Date", FormatDate(std::chrono::system_clock::now()));
  WriteHeader(out, "From", FormatAddress(Address{.name = m.from_name, .address = m.from_address}));
  if (!m.to.empty()) WriteHeader(out, "To", FormatAddressList(m.to));
  if (!m.cc.empty()) WriteHeader(out, "Cc", FormatAddressList(m.cc));
  if (m.reply_to) WriteHeader(out, "Reply-To", FormatAddress(*m.reply_to));
  WriteHeader(out, "Subject", HasNonASCII(m.subject) ? EncodeText(m.subject) : m.subject);
  WriteHeader(out, "Message-ID", "<" + built.message_id + ">");
  WriteHeader(out, "MIME-Version", "1.0");
  if (!m.in_reply_to.empty()) WriteHeader(out, "In-Reply-To", m.in_reply_to);
  if (!m.references.empty()) {
    std::string joined;
    for (const std::string& reference : m.references) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(reference);
    }
    WriteHeader(out, "References", joined);
  }

  if (!m.attachments.empty()) {
    WriteMixedMessage(out, m);
  } else if (m.text_body.empty() && !m.html_body.empty()) {
    WriteSinglePart(out, kTextHTML, m.html_body);
  } else if (!m.html_body.empty()) {
    WriteAlternativeMessage(out, m);
  } else {
    WriteSinglePart(out, kTextPlain, m.text_body);
  }
  return built;
}

}  // namespace nimbra
