// UTF-8 checks and repairs for text that arrives as bytes of unknown quality (header values,
// decoded encoded words) and must be stored as valid UTF-8.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool IsValidUTF8(std::string_view bytes);

// The bytes as they are when they are valid UTF-8, else every byte read as windows-1252 (the
// five bytes that code page leaves undefined become U+FFFD): mail that skipped header encoding
// was almost always written in that code page or in Latin-1, its subset.
std::string UTF8OrWindows1252(std::string_view bytes);

// Valid UTF-8 with every ill-formed sequence replaced by one U+FFFD per maximal subpart, as the
// Unicode standard recommends.
std::string RepairUTF8(std::string_view bytes);

// Appends the UTF-8 form of a code point. REQUIRES: cp <= 0x10FFFF and not a surrogate.
void AppendUTF8(std::string& out, char32_t cp);

}  // namespace nimbra
