// Reading the JSON that older versions stored in text columns, for the data steps of the
// migrations. Nothing here fails: text that does not have the expected shape yields nullopt or
// an empty list, as the data steps want.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::migrations {

// A JSON array of strings; anything else (invalid JSON, another type, a non-string element)
// gives an empty list.
std::vector<std::string> ParseStringList(std::string_view text);

// For a JSON array of objects (null elements allowed): per object, the text of its member `key`
// exactly as it stands in `text` (nullopt when the member is absent or the element is null).
// nullopt when `text` is not such an array.
std::optional<std::vector<std::optional<std::string>>> RawMembers(std::string_view text,
                                                                  std::string_view key);

}  // namespace nimbra::migrations
