#include "server/signal_watcher.h"

#include <pthread.h>
#include <signal.h>

namespace nimbra {
namespace {

// SIGUSR2 only ever comes from the watcher's own destructor: it ends the wait.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> on_signal) {
  thread_ = std::thread([on_signal = std::move(on_signal)] {
    sigset_t set = WatchedSignals();
    int signal = 0;
    while (sigwait(&set, &signal) == 0) {
      if (signal == SIGUSR2) return;
      on_signal();
      return;
    }
  });
}

SignalWatcher::~SignalWatcher() {
  if (!thread_.joinable()) return;
  pthread_kill(thread_.native_handle(), SIGUSR2);
  thread_.join();
}

}  // namespace nimbra
