/*
 * Runs background work on threads that catch every escaping exception and log it with its text, a
 * stack trace and the task name. TaskGroup starts each task on its own thread under mu_, with a
 * shared done flag that the thread sets as its last step. Threads whose flag is set are joined
 * when the next task starts. JoinAll and CloseAndJoin take the list out under mu_ and join it
 * outside the lock.
 */
#include "backend/core/safe_task.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

namespace nimbra {

std::string DescribeCurrentException() {
  try {
    // Rethrows the exception being handled, so that its type can be matched; it needs an active
    // exception.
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
  // backtrace_symbols returns one malloc'd block, freed here with free. When it returns null, each
  // frame prints as "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count),
                                                       &std::free);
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
      // The task attribute is added only when the task has a name.
      logger.Error(message, {{"panic", value}, {"stack", stack}});
    } else {
      logger.Error(message, {{"panic", value}, {"stack", stack}, {"task", name}});
    }
    return false;
  }
}

bool TaskGroup::RunNamed(std::string name, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // The check and the push share one lock with CloseAndJoin, so no task can start after the group
  // is closed.
  if (closed_) return false;
  ReapFinishedLocked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{
      .thread = std::thread([logger = logger_, name = std::move(name), fn = std::move(fn), done] {
        RunGuarded(*logger, name, fn);
        // The release store pairs with the acquire loads in ReapFinishedLocked and Running; it
        // comes after RunGuarded returns, so joining a task that is marked done does not block.
        done->store(true, std::memory_order_release);
      }),
      .done = done});
  return true;
}

void TaskGroup::ReapFinishedLocked() {
  std::erase_if(tasks_, [](Task& task) {
    if (!task.done->load(std::memory_order_acquire)) return false;
    task.thread.join();  // returns at once: the task has nothing left to do
    return true;
  });
}

void TaskGroup::JoinAll() {
  // A second caller waits for the first one's joins instead of returning early.
  std::lock_guard join_lock(join_mu_);
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    // Joining happens outside mu_, so RunNamed and Running do not wait on it. Tasks started after
    // the swap are left for a later call.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    if (task.thread.joinable()) task.thread.join();
  }
}

void TaskGroup::CloseAndJoin() {
  {
    std::lock_guard lock(mu_);
    // closed_ is set before the join, so no new task can start while the running ones are being
    // joined.
    closed_ = true;
  }
  JoinAll();
}

size_t TaskGroup::Running() const {
  std::lock_guard lock(mu_);
  size_t running = 0;
  for (const auto& task : tasks_) running += task.done->load(std::memory_order_acquire) ? 0 : 1;
  return running;
}

}  // namespace nimbra
