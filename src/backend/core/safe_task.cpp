#include "backend/core/safe_task.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

namespace nimbra {

std::string DescribeCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s;
  } catch (...) {
    return "unknown exception";
  }
}

std::string CurrentStackTrace() {
  void* frames[64];
  int count = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    out.append(symbols ? symbols.get()[i] : "?");
    out.push_back('\n');
  }
  return out;
}

bool RunGuarded(const Logger& logger, const std::string& name, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (...) {
    std::string value = DescribeCurrentException();
    std::string stack = CurrentStackTrace();
    std::string message = fmt::format("recovered from panic in background task: {}", value);
    if (name.empty()) {
      logger.Error(message, {{"panic", value}, {"stack", stack}});
    } else {
      logger.Error(message, {{"panic", value}, {"stack", stack}, {"task", name}});
    }
    return false;
  }
}

void Run(std::shared_ptr<Logger> logger, std::function<void()> fn) {
  RunNamed(std::move(logger), "", std::move(fn));
}

void RunNamed(std::shared_ptr<Logger> logger, std::string name, std::function<void()> fn) {
  std::thread([logger = std::move(logger), name = std::move(name), fn = std::move(fn)] {
    RunGuarded(*logger, name, fn);
  }).detach();
}

void TaskGroup::RunNamed(std::string name, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  threads_.emplace_back([logger = logger_, name = std::move(name), fn = std::move(fn)] {
    RunGuarded(*logger, name, fn);
  });
}

void TaskGroup::JoinAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace nimbra
