// The one decoder of RFC 2047 encoded words ("=?charset?B|Q?text?="), for every header text the
// store keeps: subjects and display names, whether they come from an IMAP ENVELOPE or from a
// header block. Words are read as Python's email package reads them with its default policy,
// the behaviour mail users meet most often; where this decoder parts from it, it says so below.
// Thread safety: pure functions; the charset tables are initialised on first use.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// A header value as the text a person reads, always valid UTF-8:
// - line breaks of folding are removed (the white space after them stays);
// - raw bytes that are not valid UTF-8 (mail that skipped header encoding) are read as
//   windows-1252, where Python would put U+FFFD;
// - every encoded word is decoded on its own, in any charset the MIME library's converters know,
//   with the charset name read without regard to case and an RFC 2231 language suffix ignored;
//   a word in a charset nobody knows stays exactly as written (Python would read it as ASCII);
// - white space between two adjacent encoded words is dropped, white space between a word and
//   plain text is kept;
// - bytes of a word that its charset cannot decode are kept as bytes, so a UTF-8 character split
//   across two words joins again; what is still not UTF-8 at the end becomes U+FFFD;
// - broken Base64 is read as leniently as Python does (missing padding added, stray characters
//   skipped, and a text that cannot be Base64 at all taken as it stands).
std::string DecodeHeaderText(std::string_view raw);

}  // namespace nimbra
