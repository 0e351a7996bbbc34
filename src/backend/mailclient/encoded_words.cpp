#include "backend/mailclient/encoded_words.h"

#include <cctype>
#include <optional>

#include "backend/mailclient/sasl.h"

namespace nimbra {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if ((c >= ' ' && c <= '~') || c == '\n' || c == '\r' || c == '\t') {
      out.push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

void AppendCodePoint(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

bool HasNonWhitespace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
  return false;
}

}  // namespace

Result<std::string> DecodeEncodedWords(std::string_view header) {
  std::string out;
  bool between_words = false;
  for (;;) {
    size_t start = header.find("=?");
    if (start == std::string_view::npos) break;
    size_t cur = start + 2;
    size_t q = header.find('?', cur);
    if (q == std::string_view::npos) break;
    std::string_view charset = header.substr(cur, q - cur);
    cur = q + 1;
    if (header.size() < cur + 4) break;  // "Q??=" at least
    char encoding = header[cur++];
    if (header[cur] != '?') break;
    ++cur;
    size_t end_marker = header.find("?=", cur);
    if (end_marker == std::string_view::npos) break;
    std::string_view text = header.substr(cur, end_marker - cur);
    size_t end = end_marker + 2;
    std::optional<std::string> content;
    if (encoding == 'B' || encoding == 'b') {
      if (auto decoded = sasl::Base64Decode(text)) content = std::move(*decoded);
    } else if (encoding == 'Q' || encoding == 'q') {
      content = DecodeQ(text);
    }
    if (!content) {  // not a well-formed word: keep its opening as text and look further
      between_words = false;
      out.append(header.substr(0, start + 2));
      header.remove_prefix(start + 2);
      continue;
    }
    if (start > 0 && (!between_words || HasNonWhitespace(header.substr(0, start))))
      out.append(header.substr(0, start));
    if (IEquals(charset, "utf-8")) {
      out += *content;
    } else if (IEquals(charset, "iso-8859-1")) {
      for (unsigned char c : *content) AppendCodePoint(out, c);
    } else if (IEquals(charset, "us-ascii")) {
      for (unsigned char c : *content) {
        if (c >= 0x80)
          AppendCodePoint(out, 0xfffd);
        else
          out.push_back(static_cast<char>(c));
      }
    } else {
      return Fail("unhandled charset \"" + std::string(charset) + "\"");
    }
    header.remove_prefix(end);
    between_words = true;
  }
  out.append(header);
  return out;
}

std::string DecodeEncodedWordsOrRaw(std::string_view header) {
  auto decoded = DecodeEncodedWords(header);
  return decoded ? std::move(*decoded) : std::string(header);
}

}  // namespace nimbra
