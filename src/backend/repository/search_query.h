// Turning what the user typed into a safe full-text query.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// Splits the text on white space, removes every double quote from each word, drops words that
// become empty, and returns the rest each wrapped in double quotes, joined by single spaces: every
// word is asked for as a literal term, and no FTS5 operator, column filter, prefix star or
// parenthesis the user typed has any effect. Empty when no word remains.
std::string CleanSearchQuery(std::string_view text);

}  // namespace nimbra
