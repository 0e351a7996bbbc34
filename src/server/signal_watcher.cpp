#include "server/signal_watcher.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>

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

// The watching thread, for the handler below; a signal handler can reach nothing else. Set only
// while a watcher's thread waits.
std::atomic<bool> watcher_waiting{false};
std::atomic<pthread_t> watcher_thread{};

// Runs on a thread that did not block the signal: the watcher, which blocks it, gets it instead.
// pthread_kill is async-signal-safe.
void ForwardToWatcher(int signal) {
  if (watcher_waiting.load()) pthread_kill(watcher_thread.load(), signal);
}

void SetTerminationHandler(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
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
  watcher_thread.store(thread_.native_handle());
  watcher_waiting.store(true);
  SetTerminationHandler(ForwardToWatcher);
}

SignalWatcher::~SignalWatcher() {
  if (!thread_.joinable()) return;
  SetTerminationHandler(SIG_DFL);
  watcher_waiting.store(false);
  pthread_kill(thread_.native_handle(), SIGUSR2);
  thread_.join();
}

}  // namespace nimbra
