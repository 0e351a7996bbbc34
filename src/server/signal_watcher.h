// Turns SIGINT and SIGTERM into a call on an ordinary thread, so that Ctrl+C or a service
// manager's stop ends the program through its normal shut-down (instance file removed, database
// closed) instead of killing it mid-write.
// REQUIRES: BlockTerminationSignals() ran in main before any other thread started, so that no
// other thread receives these signals.
#pragma once

#include <functional>
#include <thread>

namespace nimbra {

void BlockTerminationSignals();

class SignalWatcher {
 public:
  // on_signal runs on the watcher's thread, at most once.
  explicit SignalWatcher(std::function<void()> on_signal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  std::thread thread_;
};

}  // namespace nimbra
