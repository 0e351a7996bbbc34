/*
 * Converts mailbox names between UTF-8 and IMAP modified UTF-7. Encoding reads code points with
 * NextCodePoint and copies printable ASCII directly. Every other code point is collected as UTF-16
 * units, which FlushBase64 writes as one "&...-" run as soon as printable ASCII or the end of
 * input is reached. Decoding walks the text, turns each "&...-" run back into UTF-16 units through
 * AlphabetIndex and then into UTF-8, and rejects any spelling that the encoder would not produce.
 */
#include "backend/mailclient/imap/modified_utf7.h"

#include <cstdint>
#include <vector>

#include "backend/core/utf8.h"

namespace nimbra::imap {
namespace {

// The base64 alphabet with ',' in place of '/': index 62 is '+', index 63 is ','.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// The inverse of kAlphabet. It returns -1 for any character outside it, which makes
// DecodeModifiedUtf7 reject the run.
int AlphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// Next code point of UTF-8 text; U+FFFD for a malformed sequence.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  // The lead byte gives the count of continuation bytes: 0xC0..0xDF gives one, 0xE0..0xEF gives
  // two, 0xF0 and above gives three. A stray continuation byte (0x80..0xBF) gives -1.
  int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : -1;
  if (extra < 0 || b >= 0xf8) return 0xfffd;
  // 0x3f >> extra keeps the payload bits of the lead byte: 5 bits for two-byte, 4 for three-byte
  // and 3 for four-byte sequences.
  char32_t cp = b & (0x3f >> extra);
  for (int k = 0; k < extra; ++k) {
    // On a truncated or broken sequence, i is left on the offending byte, so the next call reads
    // it as the start of a new sequence.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) return 0xfffd;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3f);
  }
  if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0xfffd;
  return cp;
}

void FlushBase64(std::string& out, std::vector<uint16_t>& units) {
  if (units.empty()) return;
  out.push_back('&');
  uint32_t bits = 0;
  int count = 0;
  for (uint16_t u : units) {
    // Each unit is fed high byte first, and a six-bit digit is emitted as soon as six bits are
    // available. Example: U+00E9 is unit 0x00E9, whose bits 000000 001110 1001 give 'A', 'O' and a
    // padded remainder, so the output is "&AOk-".
    for (int shift = 8; shift >= 0; shift -= 8) {
      bits = (bits << 8) | ((u >> shift) & 0xff);
      count += 8;
      while (count >= 6) {
        count -= 6;
        out.push_back(kAlphabet[(bits >> count) & 0x3f]);
      }
    }
  }
  // Any remainder of 2 or 4 bits is shifted left and padded with zero bits to one full digit.
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 0x3f]);
  out.push_back('-');
  units.clear();
}

}  // namespace

std::string EncodeModifiedUtf7(std::string_view utf8) {
  std::string out;
  std::vector<uint16_t> units;
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = NextCodePoint(utf8, i);
    // Printable ASCII first closes any open base64 run. '&' itself is written as "&-" so that it
    // cannot start a run.
    if (cp >= 0x20 && cp <= 0x7e) {
      FlushBase64(out, units);
      if (cp == '&')
        out += "&-";
      else
        out.push_back(static_cast<char>(cp));
      continue;
    }
    // Code points above the BMP become a surrogate pair. Example: U+1F600 gives v = 0xF600, which
    // yields units 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      units.push_back(static_cast<uint16_t>(0xd800 | (v >> 10)));
      units.push_back(static_cast<uint16_t>(0xdc00 | (v & 0x3ff)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  FlushBase64(out, units);
  return out;
}

std::optional<std::string> DecodeModifiedUtf7(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i++];
    auto u = static_cast<unsigned char>(c);
    // Only printable ASCII may appear. A raw 8-bit byte or a control character makes the whole
    // name invalid.
    if (u < 0x20 || u > 0x7e) return std::nullopt;
    if (c != '&') {
      out.push_back(c);
      continue;
    }
    // A run reaches to the first '-'. Without one, the run is unterminated.
    size_t end = text.find('-', i);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i) {  // "&-"
      out.push_back('&');
      i = end + 1;
      continue;
    }
    uint32_t bits = 0;
    int count = 0;
    std::vector<uint16_t> units;
    for (size_t k = i; k < end; ++k) {
      int v = AlphabetIndex(text[k]);
      if (v < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<uint32_t>(v);
      count += 6;
      // Every 16 accumulated bits give one UTF-16 unit. Because bits only needs its low bits, it
      // is masked rather than cleared.
      if (count >= 16) {
        count -= 16;
        units.push_back(static_cast<uint16_t>((bits >> count) & 0xffff));
      }
    }
    // Left-over bits must be zero padding of less than one UTF-16 unit.
    if (count >= 6 || (bits & ((1u << count) - 1)) != 0 || units.empty()) return std::nullopt;
    for (size_t k = 0; k < units.size(); ++k) {
      char32_t cp = units[k];
      // A high surrogate must be followed directly by a low one and is then combined into one code
      // point. A lone low surrogate is rejected.
      if (cp >= 0xd800 && cp <= 0xdbff) {
        if (k + 1 >= units.size() || units[k + 1] < 0xdc00 || units[k + 1] > 0xdfff)
          return std::nullopt;
        cp = 0x10000 + ((cp - 0xd800) << 10) + (units[++k] - 0xdc00);
      } else if (cp >= 0xdc00 && cp <= 0xdfff) {
        return std::nullopt;
      }
      // Printable ASCII must not be base64-encoded (it would make two spellings of one name).
      if (cp >= 0x20 && cp <= 0x7e) return std::nullopt;
      AppendUTF8(out, cp);
    }
    i = end + 1;
  }
  return out;
}

}  // namespace nimbra::imap
