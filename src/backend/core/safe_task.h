// Safe background tasks: every long-running worker starts through these. An exception escaping
// the task is caught and logged (attributes "panic", "stack" and "task"); nothing else stops.
// Thread safety: all functions may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/core/logging.h"

namespace nimbra {

// Runs fn, catching and logging an escaping exception as a crash of the named task.
// Returns false when fn crashed.
bool RunGuarded(const Logger& logger, const std::string& name, const std::function<void()>& fn);

// The value of the exception being handled, as text ("unknown exception" for a foreign type).
// REQUIRES: called inside a catch block.
std::string DescribeCurrentException();

// The stack of the calling thread, one frame per line.
std::string CurrentStackTrace();

// Safe background tasks that belong to one owner, who stops and joins them: no task outlives
// what it uses. A finished task's thread is joined when the next one starts, so a long-lived
// group holds only the threads still running. Once closed, the group starts nothing more.
class TaskGroup {
 public:
  explicit TaskGroup(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Closes the group and waits for its tasks; their owner must have told them to stop.
  ~TaskGroup() { CloseAndJoin(); }

  // Starts fn as a task and returns at once; an escaping exception is logged as a crash of the
  // named task. False (and fn is not run) once the group is closed.
  bool RunNamed(std::string name, std::function<void()> fn);
  bool Run(std::function<void()> fn) { return RunNamed("", std::move(fn)); }
  // Waits for every task started so far; the group stays open. REQUIRES: not called from a
  // task of this group.
  void JoinAll();
  // Refuses every later task, then waits for the running ones.
  void CloseAndJoin();
  // Tasks started and not yet finished.
  size_t Running() const;

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Joins the tasks that have finished. REQUIRES: mu_ held.
  void ReapFinishedLocked();

  const std::shared_ptr<Logger> logger_;
  std::mutex join_mu_;  // held by JoinAll throughout, never while taking mu_ for long
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Task> tasks_;
  bool closed_ = false;
};

}  // namespace nimbra
