// Where the reminder workers read the current time. Production passes Now; tests pass a clock
// of their own so that a snooze or a reminder falls due without waiting for it.
#pragma once

#include <functional>

#include "backend/core/time_format.h"

namespace nimbra {

using TimeSource = std::function<Timestamp()>;

}  // namespace nimbra
