#include "backend/mailclient/encoded_words.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <gmime/gmime.h>
#include <iconv.h>

#include "backend/core/ascii.h"
#include "backend/core/utf8.h"
#include "backend/mailclient/mime_library.h"

namespace nimbra {
namespace {

bool IsWsp(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lenient Base64: characters outside the alphabet are skipped, a complete padding ends the data.
// nullopt when the data ends inside a group of four.
std::optional<std::string> DecodeBase64Lenient(std::string_view text) {
  std::string out;
  int quad = 0, pads = 0;
  unsigned left = 0;
  for (char c : text) {
    if (c == '=') {
      if (quad >= 2 && quad + ++pads >= 4) return out;
      continue;
    }
    const int value = Base64Value(c);
    if (value < 0) continue;
    pads = 0;
    switch (quad) {
      case 0:
        left = value;
        break;
      case 1:
        out.push_back(static_cast<char>((left << 2) | (value >> 4)));
        left = value & 0x0F;
        break;
      case 2:
        out.push_back(static_cast<char>((left << 4) | (value >> 2)));
        left = value & 0x03;
        break;
      default:
        out.push_back(static_cast<char>((left << 6) | value));
        break;
    }
    quad = (quad + 1) % 4;
  }
  if (quad != 0) return std::nullopt;
  return out;
}

// Base64 with nothing but the alphabet and a final padding that completes the last group.
bool IsStrictBase64(std::string_view text) {
  if (!text.empty() && text.front() == '=') return false;
  int quad = 0, pads = 0;
  bool padding = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      padding = true;
      if (quad >= 2 && quad + ++pads >= 4) return i + 1 == text.size();
      continue;
    }
    if (Base64Value(text[i]) < 0 || padding) return false;
    pads = 0;
    quad = (quad + 1) % 4;
  }
  return quad == 0;
}

// The "B" text of a word, repaired the way most readers repair it: missing padding added first,
// then stray characters skipped; text that is no Base64 at all stands for itself.
std::string DecodeB(std::string_view text) {
  std::string padded(text);
  if (const size_t rest = text.size() % 4; rest != 0) padded.append(4 - rest, '=');
  if (IsStrictBase64(padded)) return *DecodeBase64Lenient(padded);
  if (auto decoded = DecodeBase64Lenient(text)) return *decoded;
  if (auto decoded = DecodeBase64Lenient(std::string(text) + "==")) return *decoded;
  return std::string(text);
}

// The "Q" text of a word: "_" is a space, "=XX" a byte; a "=" without two hex digits stays.
std::string DecodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out.push_back(' ');
    } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The bytes in `charset` as UTF-8; bytes the charset cannot decode are kept as they are (the
// caller repairs what is left). nullopt when no converter knows the charset.
std::optional<std::string> ToUTF8(const std::string& charset, const std::string& bytes) {
  const std::string lowered = AsciiLowercase(charset);
  if (lowered == "utf-8" || lowered == "utf8") return bytes;
  if (charset.empty()) return std::nullopt;
  InitMimeLibrary();
  // GMime's table maps the names mailers use ("ks_c_5601-1987", "gb2312") to iconv's; its own
  // opener is not used because it hands out a converter even for names iconv does not know.
  const char* name = g_mime_charset_iconv_name(charset.c_str());
  iconv_t opened = iconv_open("UTF-8", name != nullptr ? name : charset.c_str());
  if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::unique_ptr<void, int (*)(iconv_t)> owner(opened, iconv_close);
  iconv_t cd = opened;
  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());  // iconv's signature only; it does not write
  size_t in_left = bytes.size();
  for (bool flushed = false; !flushed;) {
    char* out_ptr = buffer;
    size_t out_left = sizeof buffer;
    const bool flushing = in_left == 0;
    const size_t result = iconv(cd, flushing ? nullptr : &in, &in_left, &out_ptr, &out_left);
    out.append(buffer, out_ptr - buffer);
    if (result != static_cast<size_t>(-1)) {
      flushed = flushing;
      continue;
    }
    if (errno == E2BIG) continue;
    if (flushing) break;
    if (errno == EILSEQ) {
      out.push_back(*in++);
      --in_left;
      continue;
    }
    out.append(in, in_left);  // EINVAL: a sequence cut off at the end of the word
    in_left = 0;
  }
  return out;
}

enum class PieceKind { Space, Text, Word };
struct Piece {
  PieceKind kind;
  std::string value;
};

// An encoded word at the start of `value` (which starts with "=?"): its decoded text and the
// number of characters it spans.
struct Word {
  std::optional<std::string> text;  // nullopt: unknown charset, keep the word as written
  size_t length = 0;
};
enum class WordError { NoEnd, Malformed };

std::variant<Word, WordError> ReadWord(std::string_view value) {
  const std::string_view rest = value.substr(2);
  const size_t end = rest.find("?=");
  if (end == std::string_view::npos) return WordError::NoEnd;
  std::string_view token = rest.substr(0, end);
  size_t length = 2 + end + 2;
  // A Q text that begins with "=XX" puts "?=" right after the encoding letter: the word goes on
  // to the next "?=".
  const std::string_view after = rest.substr(end + 2);
  if (after.size() > 1 && HexValue(after[0]) >= 0 && HexValue(after[1]) >= 0 &&
      std::count(token.begin(), token.end(), '?') < 2) {
    const size_t next = after.find("?=");
    token = rest.substr(0, end + 2 + std::min(next, after.size()));
    length = next == std::string_view::npos ? value.size() : 2 + end + 2 + next + 2;
  }
  const size_t q1 = token.find('?');
  const size_t q2 = q1 == std::string_view::npos ? q1 : token.find('?', q1 + 1);
  if (q2 == std::string_view::npos || token.find('?', q2 + 1) != std::string_view::npos ||
      q2 != q1 + 2) {
    return WordError::Malformed;
  }
  const char encoding = AsciiLower(token[q1 + 1]);
  if (encoding != 'b' && encoding != 'q') return WordError::Malformed;
  const std::string_view charset = token.substr(0, q1);
  const std::string_view text = token.substr(q2 + 1);
  const std::string bytes = encoding == 'b' ? DecodeB(text) : DecodeQ(text);
  return Word{ToUTF8(std::string(charset.substr(0, charset.find('*'))), bytes), length};
}

// True when `text` holds something shaped like an encoded word ("=?" charset "?" B or Q "?" ...
// "?="), even inside a longer run of characters.
bool ContainsWordShape(std::string_view text) {
  for (size_t at = text.find("=?"); at != std::string_view::npos; at = text.find("=?", at + 1)) {
    const size_t q = text.find('?', at + 2);
    if (q == std::string_view::npos || q + 2 >= text.size()) return false;
    const char encoding = AsciiLower(text[q + 1]);
    if ((encoding == 'b' || encoding == 'q') && text[q + 2] == '?' &&
        text.find("?=", q + 3) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string DecodeHeaderText(std::string_view raw) {
  std::string unfolded;
  unfolded.reserve(raw.size());
  for (char c : raw) {
    if (c != '\r' && c != '\n') unfolded.push_back(c);
  }
  std::string text = UTF8OrWindows1252(unfolded);
  if (text.find("=?") == std::string::npos) return text;
  std::string_view value = text;
  std::vector<Piece> tokens;
  while (!value.empty()) {
    if (IsWsp(value.front())) {
      const size_t end = std::min(value.find_first_not_of(" \t"), value.size());
      tokens.push_back({PieceKind::Space, std::string(value.substr(0, end))});
      value.remove_prefix(end);
      continue;
    }
    bool well_formed = true;
    if (value.starts_with("=?")) {
      auto word = ReadWord(value);
      if (auto* read = std::get_if<Word>(&word)) {
        if (!read->text) {
          tokens.push_back({PieceKind::Text, std::string(value.substr(0, read->length))});
        } else {
          // Only white space between two encoded words goes; a word glued to text keeps it.
          const size_t n = tokens.size();
          if (n > 1 && tokens[n - 1].kind == PieceKind::Space &&
              tokens[n - 2].kind == PieceKind::Word) {
            tokens[n - 1].value.clear();
          }
          tokens.push_back({PieceKind::Word, std::move(*read->text)});
        }
        value.remove_prefix(read->length);
        continue;
      }
      well_formed = std::get<WordError>(word) != WordError::Malformed;
    }
    size_t end = std::min(value.find_first_of(" \t"), value.size());
    // A word glued to the text before it still counts: cut the text where the word begins.
    if (const size_t cut = value.find("=?");
        well_formed && cut > 0 && cut < end && ContainsWordShape(value.substr(0, end))) {
      end = cut;
    }
    tokens.push_back({PieceKind::Text, std::string(value.substr(0, end))});
    value.remove_prefix(end);
  }
  std::string out;
  out.reserve(text.size());
  for (const Piece& token : tokens) out += token.value;
  return RepairUTF8(out);
}

}  // namespace nimbra
