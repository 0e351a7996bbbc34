// Dates of mail headers (RFC 5322 section 3.3, with the obsolete forms still met in the wild).
#pragma once

#include <optional>
#include <string_view>

#include "backend/core/time_format.h"

namespace nimbra {

// "Mon, 2 Jan 2006 15:04:05 -0700" and its variants: optional day name, optional seconds,
// two-digit years, zone names (UT, GMT, EST ... PDT), a trailing comment. No zone means UTC.
// nullopt when the text is not a date.
std::optional<Timestamp> ParseMailDate(std::string_view text);

}  // namespace nimbra
