// The stable code that travels beside a bound method's error text, so that the page can tell
// failures apart without reading their words (which stay as the user should see them):
//   "not_found"         the record asked for does not exist
//   "invalid_argument"  the arguments were refused (wrong type or count, a validation failure)
//   "conflict"          it exists already, or is already running
//   "unavailable"       the component is not running (not started, absent, shutting down)
//   "auth_failed"       the server refused the credentials, or there are none
//   "timeout"           the peer did not answer in time
//   "network"           the connection failed or broke
//   "internal"          anything else: a fault of ours
// Derived from the sentinels an error carries, never from its text.
#pragma once

#include <string_view>

#include "backend/core/error.h"

namespace nimbra {

// A call of a name that is not bound.
inline const Sentinel ErrUnknownMethod{"unknown method"};

std::string_view ErrorCode(const Error& err);

}  // namespace nimbra
