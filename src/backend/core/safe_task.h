// Safe background tasks: every long-running worker starts through these. An exception escaping
// the task is caught and logged (attributes "panic", "stack" and "task"); nothing else stops.
// Thread safety: all functions may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/core/logging.h"

namespace nimbra {

// Starts fn on a new detached thread and returns at once.
void Run(std::shared_ptr<Logger> logger, std::function<void()> fn);
// The same; the task name is written in the crash line.
void RunNamed(std::shared_ptr<Logger> logger, std::string name, std::function<void()> fn);

// Runs fn, catching and logging an escaping exception as a crash of the named task.
// Returns false when fn crashed.
bool RunGuarded(const Logger& logger, const std::string& name, const std::function<void()>& fn);

// The value of the exception being handled, as text ("unknown exception" for a foreign type).
// REQUIRES: called inside a catch block.
std::string DescribeCurrentException();

// The stack of the calling thread, one frame per line.
std::string CurrentStackTrace();

// A set of safe tasks that are joined together, so that a stop hook can wait for its managers.
class TaskGroup {
 public:
  explicit TaskGroup(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { JoinAll(); }

  void RunNamed(std::string name, std::function<void()> fn);
  // Waits for every task started so far.
  void JoinAll();

 private:
  const std::shared_ptr<Logger> logger_;
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::thread> threads_;
};

}  // namespace nimbra
