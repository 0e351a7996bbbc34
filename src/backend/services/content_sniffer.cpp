/*
 * Guesses a content type from at most the first kSniffLength bytes by trying rule groups in a
 * fixed order: HTML tags, an XML declaration, the masked byte signatures, an MP4 box, and finally
 * a scan for binary bytes that decides between binary and plain text. The first rule that matches
 * decides, so data starting with an HTML tag is HTML even if binary bytes follow.
 */
#include "backend/services/content_sniffer.h"

#include <array>
#include <cstdint>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

// Vertical tab is not skipped, so a tag preceded by one does not count as leading the data.
bool IsWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// An exact signature with a mask: data & mask must equal pattern.
struct Masked {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

bool MatchMasked(std::string_view data, const Masked& m) {
  if (data.size() < m.pattern.size()) return false;
  for (size_t i = 0; i < m.pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(m.mask[i])) !=
        static_cast<unsigned char>(m.pattern[i])) {
      return false;
    }
  }
  return true;
}

// "<TAG" followed by a space or ">", after leading white space, ignoring letter case.
bool MatchHTMLTag(std::string_view data, std::string_view tag) {
  // The tag is compared ignoring case after white space and needs one more byte. Example: "<BR>"
  // and " <br " match "<BR", while "<BR" at the very end or "<BRx" do not; the same check keeps
  // "<B" from matching "<BODY".
  size_t i = 0;
  while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  data.remove_prefix(i);
  if (data.size() < tag.size() + 1) return false;
  if (!AsciiEqualFold(data.substr(0, tag.size()), tag)) return false;
  const char next = data[tag.size()];
  return next == ' ' || next == '>';
}

// The first four bytes are read as a big-endian box size, which must be at least 12, a multiple of
// 4 and no larger than the data, and must be followed by "ftyp". Example: a size of 24 has brands
// checked at offsets 8, 16 and 20, skipping 12; any of them starting with "mp4" makes the data
// MP4.
bool IsMP4(std::string_view data) {
  if (data.size() < 12) return false;
  const uint32_t box = (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) |
                       (uint32_t(uint8_t(data[2])) << 8) | uint32_t(uint8_t(data[3]));
  if (data.size() < box || box % 4 != 0 || box < 12) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (size_t i = 8; i + 3 <= box && i + 3 <= data.size(); i += 4) {
    if (i == 12) continue;  // the minor version
    if (data.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// Tab, line feed, form feed, carriage return and escape are left out, and bytes from 0x20 up never
// count, so UTF-8 text stays text.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string SniffContentType(std::string_view data) {
  using namespace std::string_view_literals;
  // Only this prefix is examined, so a binary byte after it is never seen.
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);

  static constexpr std::array<std::string_view, 17> kHTMLTags = {"<!DOCTYPE HTML",
                                                                 "<HTML",
                                                                 "<HEAD",
                                                                 "<SCRIPT",
                                                                 "<IFRAME",
                                                                 "<H1",
                                                                 "<DIV",
                                                                 "<FONT",
                                                                 "<TABLE",
                                                                 "<A",
                                                                 "<STYLE",
                                                                 "<TITLE",
                                                                 "<B",
                                                                 "<BODY",
                                                                 "<BR",
                                                                 "<P",
                                                                 "<!--"};
  for (std::string_view tag : kHTMLTags) {
    if (MatchHTMLTag(data, tag)) return "text/html; charset=utf-8";
  }
  {
    size_t i = 0;
    while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
    if (data.substr(i).starts_with("<?xml")) return "text/xml; charset=utf-8";
  }

  // Tried in table order, and the first match wins; they apply only to data that did not start
  // with an HTML tag or XML declaration.
  static const std::array<Masked, 21> kSignatures = {{
      {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"},
      {"\xFE\xFF"sv, "\xFF\xFF"sv, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"sv, "\xFF\xFF"sv, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"sv, "\xFF\xFF\xFF"sv, "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
      {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
      {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
      {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
       "image/webp"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
      {"\x1A\x45\xDF\xA3"sv, "\xFF\xFF\xFF\xFF"sv, "video/webm"},
      {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
      {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
       "audio/wave"},
      {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
      {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv,
       "application/x-rar-compressed"},
  }};
  for (const Masked& m : kSignatures) {
    if (MatchMasked(data, m)) return std::string(m.type);
  }
  if (IsMP4(data)) return "video/mp4";
  // Reached only when no rule matched: one binary byte in the examined prefix makes the result
  // octet-stream, and empty data falls through to plain text.
  for (char c : data) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace nimbra
