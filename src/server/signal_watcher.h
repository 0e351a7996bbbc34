// Turns SIGINT and SIGTERM into a call on an ordinary thread, so that Ctrl+C or a service
// manager's stop ends the program through its normal shut-down (instance file removed, database
// closed) instead of killing it mid-write.
// BlockTerminationSignals() runs in main before the program starts threads of its own. Libraries
// may start threads before main (WebKitGTK's JavaScriptCore does, at load time) that leave these
// signals unblocked: while a watcher exists, a handler on such a thread hands the signal on to it.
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
