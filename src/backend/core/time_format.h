// The one formatter/parser pair for stored timestamps, and RFC 3339 for the user interface.
// Stored form: UTC "YYYY-MM-DD HH:MM:SS[.ffffff]+00:00", trailing fraction zeros dropped.
// Readers also accept SQLite's datetime('now') form (no fraction, no zone) and RFC 3339.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "backend/core/result.h"

namespace nimbra {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp Now();
// "2024-03-01 09:05:07.25+00:00"
std::string FormatTimestamp(Timestamp t);
// Any of the three stored forms; a missing zone means UTC.
Result<Timestamp> ParseTimestamp(std::string_view text);
// "2024-03-01T09:05:07Z", with a fraction when there is one (what the user interface reads).
std::string FormatRFC3339(Timestamp t);
// The current local time as RFC 3339 with the local offset.
std::string FormatLocalRFC3339Now();

}  // namespace nimbra
