#include "backend/mailclient/mime_parser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include <iconv.h>

#include "backend/core/ascii.h"
#include "backend/core/utf8.h"
#include "backend/mailclient/mime_gobject.h"
#include "backend/mailclient/mime_headers.h"
#include "backend/mailclient/mime_library.h"
#include "backend/mailclient/mime_text.h"

namespace nimbra {
namespace {

using mime::GObjectPtr;
using mime::RawHeader;

// The part's charset cannot be converted; only tolerated on the outermost part.
const Sentinel ErrUnknownCharset{"unknown charset"};

bool IsTokenChar(unsigned char c) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
  return c > 0x20 && c < 0x7F && kSpecials.find(static_cast<char>(c)) == std::string_view::npos;
}

// The value part of a Content-Type or Content-Disposition header ("token" or "token/token"),
// lower-cased; empty when it is not of that form.
std::string ParseMediaValue(std::string_view raw) {
  std::string_view value = raw.substr(0, raw.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  const size_t slash = value.find('/');
  auto is_token = [](std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
      return IsTokenChar(static_cast<unsigned char>(c));
    });
  };
  const bool valid = slash == std::string_view::npos
                         ? is_token(value)
                         : is_token(value.substr(0, slash)) && is_token(value.substr(slash + 1));
  return valid ? AsciiLowercase(value) : std::string();
}

// Lower-case "type/subtype"; the raw header text when Content-Type does not parse; empty when the
// part has none.
std::string MediaTypeOf(GMimeObject* entity) {
  bool present = false;
  std::string raw = RawHeader(entity, "Content-Type", &present);
  if (!present) return {};
  std::string media = ParseMediaValue(raw);
  return media.empty() ? raw : media;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

size_t HeaderBlockSize(GMimeObject* entity) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(entity);
  if (headers == nullptr) return 0;
  size_t size = 0;
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    size += (name ? std::char_traits<char>::length(name) : 0) + 1 +
            (raw ? std::char_traits<char>::length(raw) : 0);
  }
  return size;
}

// The charset to convert a text part from, or empty when its bytes are kept as they are
// (no charset, or one that is UTF-8 or ASCII already).
std::string SourceCharset(GMimeObject* entity, const std::string& media) {
  if (!StartsWith(media, "text/")) return {};
  const char* charset =
      g_mime_content_type_get_parameter(g_mime_object_get_content_type(entity), "charset");
  if (charset == nullptr) return {};
  std::string lowered = AsciiLowercase(charset);
  if (lowered.empty() || lowered == "utf-8" || lowered == "us-ascii") return {};
  return charset;
}

bool CharsetKnown(const std::string& charset) {
  iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  g_mime_iconv_close(cd);
  return true;
}

// The checks made when an entity is opened: header block size, transfer encoding and charset of
// a leaf part.
Status OpenEntity(GMimeObject* entity) {
  if (HeaderBlockSize(entity) > kMaxMimeHeaderBlock) {
    return Fail("header block larger than 1048576 bytes");
  }
  if (!GMIME_IS_PART(entity)) return {};
  bool present = false;
  std::string encoding = RawHeader(entity, "Content-Transfer-Encoding", &present);
  if (present && !encoding.empty() &&
      g_mime_part_get_content_encoding(GMIME_PART(entity)) == GMIME_CONTENT_ENCODING_DEFAULT) {
    return Fail("unhandled encoding \"" + encoding + "\"");
  }
  std::string charset = SourceCharset(entity, MediaTypeOf(entity));
  if (!charset.empty() && !CharsetKnown(charset)) {
    return Fail(Error::With(ErrUnknownCharset, "\"" + charset + "\""));
  }
  return {};
}

// Bytes in `charset` to UTF-8; a byte sequence that is invalid in it becomes U+FFFD.
std::string ConvertToUTF8(const std::string& charset, const std::string& bytes) {
  iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());  // iconv's signature only; it does not write
  size_t in_left = bytes.size();
  while (true) {
    char* out_ptr = buffer;
    size_t out_left = sizeof(buffer);
    const size_t result = iconv(cd, in_left > 0 ? &in : nullptr, &in_left, &out_ptr, &out_left);
    out.append(buffer, out_ptr - buffer);
    if (result != static_cast<size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: replace one byte and go on (an incomplete tail ends the text).
    out.append("\xEF\xBF\xBD");
    if (errno == EINVAL || in_left <= 1) break;
    ++in;
    --in_left;
  }
  g_mime_iconv_close(cd);
  return out;
}

// The part's content with the transfer encoding undone and text converted to UTF-8 when its
// charset is known.
std::string ReadContent(GMimeObject* entity, const std::string& media) {
  GObjectPtr<GMimeStream> sink(g_mime_stream_mem_new());
  if (GMIME_IS_PART(entity)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(entity));
    if (content != nullptr) g_mime_data_wrapper_write_to_stream(content, sink.get());
  } else {
    // An embedded message (or a multipart read as a leaf): GMime parsed it, so it is written out
    // again, with the CR LF line ends mail travels with (GMime's default would be bare LF).
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    g_mime_object_write_content_to_stream(entity, options, sink.get());
    g_mime_format_options_free(options);
  }
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  std::string data(reinterpret_cast<const char*>(bytes->data), bytes->len);
  std::string charset = SourceCharset(entity, media);
  if (!charset.empty()) data = ConvertToUTF8(charset, data);
  return data;
}

std::string StripAngles(std::string value) {
  const size_t first = value.find_first_not_of("<>");
  if (first == std::string::npos) return {};
  const size_t last = value.find_last_not_of("<>");
  return value.substr(first, last - first + 1);
}

std::string Parameter(const char* value) { return value ? std::string(value) : std::string(); }

// A file name parameter, read again from the raw header when it holds Base64 encoded words that
// GMime's own decoding would cut short (see RewriteBase64Words).
std::string DispositionFilename(GMimeObject* entity) {
  const std::string raw = RawHeader(entity, "Content-Disposition");
  if (std::string rewritten = RewriteBase64Words(raw); rewritten != raw) {
    GObjectPtr<GMimeContentDisposition> reparsed(
        g_mime_content_disposition_parse(nullptr, rewritten.c_str()));
    return reparsed ? Parameter(g_mime_content_disposition_get_parameter(reparsed.get(), "filename"))
                    : std::string();
  }
  GMimeContentDisposition* parsed = g_mime_object_get_content_disposition(entity);
  return parsed ? Parameter(g_mime_content_disposition_get_parameter(parsed, "filename"))
                : std::string();
}

std::string ContentTypeName(GMimeObject* entity) {
  const std::string raw = RawHeader(entity, "Content-Type");
  if (std::string rewritten = RewriteBase64Words(raw); rewritten != raw) {
    GObjectPtr<GMimeContentType> reparsed(g_mime_content_type_parse(nullptr, rewritten.c_str()));
    return reparsed ? Parameter(g_mime_content_type_get_parameter(reparsed.get(), "name"))
                    : std::string();
  }
  return Parameter(g_mime_content_type_get_parameter(g_mime_object_get_content_type(entity), "name"));
}

// How deeply the multiparts of a raw message nest, found from its boundary lines before any
// tree is built; stops counting above `limit`. A boundary parameter anywhere opens a level; a
// delimiter line of an open boundary closes the levels opened inside it (its close delimiter
// closes its own as well), as a MIME parser reads them.
int MultipartNesting(std::string_view raw, int limit) {
  std::vector<std::string> open;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\n', pos);
    std::string_view line =
        raw.substr(pos, end == std::string_view::npos ? raw.size() - pos : end - pos);
    pos = end == std::string_view::npos ? raw.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("--")) {
      std::string_view name = line.substr(2);
      bool closing = false;
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      for (size_t i = open.size(); i-- > 0;) {
        std::string_view b = open[i];
        if (!name.starts_with(b)) continue;
        std::string_view rest = name.substr(b.size());
        if (!rest.empty() && rest != "--") continue;
        closing = rest == "--";
        open.resize(closing ? i : i + 1);
        break;
      }
      if (closing || !open.empty()) continue;
    }
    const std::string lower = AsciiLowercase(line);
    size_t at = lower.find("boundary=");
    if (at == std::string::npos) continue;
    std::string_view value = line.substr(at + 9);
    if (value.starts_with('"')) {
      value.remove_prefix(1);
      value = value.substr(0, value.find('"'));
    } else {
      value = value.substr(0, value.find_first_of("; \t"));
    }
    if (value.empty() || std::find(open.begin(), open.end(), value) != open.end()) continue;
    open.emplace_back(value);
    if (static_cast<int>(open.size()) > limit) break;
  }
  return static_cast<int>(open.size());
}

}  // namespace

Status WalkEntity(GMimeObject* entity, MessageBody& body, int depth) {
  const std::string media = MediaTypeOf(entity);
  if (StartsWith(media, "multipart/")) {
    if (!GMIME_IS_MULTIPART(entity)) return {};
    if (depth >= kMaxMimeDepth) {
      return Fail("read multipart: nested deeper than " + std::to_string(kMaxMimeDepth));
    }
    auto* multipart = GMIME_MULTIPART(entity);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      GMimeObject* part = g_mime_multipart_get_part(multipart, i);
      if (auto opened = OpenEntity(part); !opened) return FailWrap("read multipart", opened.error());
      NIMBRA_TRY(WalkEntity(part, body, depth + 1));
    }
    return {};
  }

  bool has_disposition = false;
  const std::string raw_disposition = RawHeader(entity, "Content-Disposition", &has_disposition);
  const std::string disposition = has_disposition ? ParseMediaValue(raw_disposition) : "";
  const std::string content_id = StripAngles(RawHeader(entity, "Content-Id"));

  const bool inline_resource =
      disposition == "inline" && !content_id.empty() && !StartsWith(media, "text/");
  if (disposition == "attachment" || inline_resource) {
    std::string filename = DispositionFilename(entity);
    if (filename.empty()) filename = ContentTypeName(entity);
    AttachmentInfo attachment;
    attachment.filename = UTF8OrWindows1252(filename);
    attachment.content_type = media;
    attachment.data = ReadContent(entity, media);
    attachment.size = static_cast<int64_t>(attachment.data.size());
    attachment.content_id = content_id;
    attachment.is_inline = inline_resource;
    body.attachments.push_back(std::move(attachment));
    return {};
  }

  // Only the first plain and the first HTML part count: a forwarded message further down must
  // not replace the body the sender wrote.
  if ((media == "text/plain" || media.empty()) && body.text_body.empty()) {
    body.text_body = UTF8OrWindows1252(ReadContent(entity, media));
  } else if (media == "text/html" && body.html_body.empty()) {
    body.html_body = UTF8OrWindows1252(ReadContent(entity, media));
  }
  return {};
}

Result<MessageBody> ParseMessage(std::string_view raw) {
  InitMimeLibrary();
  std::string sanitized;
  if (HasLongLines(raw, kMaxMimeLineLength)) {
    sanitized = SanitizeLongLines(std::string(raw), kMaxMimeLineLength);
    raw = sanitized;
  }
  if (raw.empty()) return Fail("parse message: empty message");
  // Refused before GMime builds the tree: its parser recurses once per level.
  if (MultipartNesting(raw, kMaxMimeDepth) > kMaxMimeDepth) {
    return Fail("read multipart: nested deeper than " + std::to_string(kMaxMimeDepth));
  }

  // GMime reads the caller's bytes where they are: a message is not copied whole once more.
  // The array only lends them (the stream is not their owner and nothing writes to it).
  GByteArray* lent =
      g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), raw.size());
  struct GiveBack {  // outlives every GMime object below
    GByteArray* array;
    ~GiveBack() { (void)g_byte_array_free(array, FALSE); }  // frees the array, not the bytes
  } give_back{lent};
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(lent));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return Fail("parse message: no readable header block");
  if (g_mime_parser_get_headers_end(parser.get()) > static_cast<gint64>(kMaxMimeHeaderBlock)) {
    return Fail("parse message: header block larger than 1048576 bytes");
  }

  MessageBody body;
  GMimeObject* root = g_mime_message_get_mime_part(message.get());
  if (root == nullptr) return body;
  if (auto opened = OpenEntity(root); !opened && !is(opened.error(), ErrUnknownCharset)) {
    return FailWrap("parse message", opened.error());
  }
  NIMBRA_TRY(WalkEntity(root, body));
  return body;
}

}  // namespace nimbra
