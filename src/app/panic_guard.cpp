#include "app/panic_guard.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "backend/core/safe_task.h"

namespace nimbra {
namespace {

// Enough frames to find the fault without flooding the terminal.
constexpr size_t kMaxStackBytes = 4096;

}  // namespace

Error RecoverPanic(const Logger& logger, std::string_view method) {
  std::string value = DescribeCurrentException();
  // The throwing frames are already unwound here; the stack still shows the call that failed.
  std::string stack = CurrentStackTrace();
  if (stack.size() > kMaxStackBytes) stack.resize(kMaxStackBytes);
  logger.Error("PANIC in binding method", {{"method", method}, {"panic", value}});
  std::string block = fmt::format("\n=== PANIC in {}: {} ===\n{}\n===\n\n", method, value, stack);
  std::fwrite(block.data(), 1, block.size(), stderr);
  std::fflush(stderr);
  return Error(fmt::format("internal error in {}: {}", method, value));
}

}  // namespace nimbra
