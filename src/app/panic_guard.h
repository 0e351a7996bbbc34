// The guard around bound methods: a crash (an exception escaping the method) becomes the
// method's error instead of taking the process down.
#pragma once

#include <string_view>

#include "backend/core/error.h"
#include "backend/core/logging.h"

namespace nimbra {

// Logs "PANIC in binding method" (attributes "method" and "panic"), writes the crash block with
// the stack to standard error and returns "internal error in <method>: <crash value>".
// REQUIRES: called inside a catch block; the exception being handled is the crash.
Error RecoverPanic(const Logger& logger, std::string_view method);

}  // namespace nimbra
