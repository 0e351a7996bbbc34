// The application object of `nimbramail serve` (and of the desktop, for its events): events go to
// the pages listening on the loopback server; Quit wakes whoever waits in WaitForQuit.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <condition_variable>
#include <mutex>

#include "app/desktop_host.h"

namespace nimbra {

class EventHub;

class HeadlessApplication : public DesktopApplication {
 public:
  // `events` may be null (`nimbramail call` in-process: nobody listens). It must outlive this.
  explicit HeadlessApplication(EventHub* events) : events_(events) {}

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override;
  void Quit() override;
  // Blocks until Quit was called.
  void WaitForQuit();

 private:
  EventHub* const events_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  bool quit_ = false;
};

}  // namespace nimbra
