/*
 * Forwards events to an optional EventHub and lets one thread block until another thread calls
 * Quit.
 */
#include "server/headless_application.h"

#include "server/event_hub.h"

namespace nimbra {

void HeadlessApplication::EmitEvent(std::string_view name, const nlohmann::json& payload) {
  if (events_ != nullptr) events_->Publish(name, payload);
}

void HeadlessApplication::Quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

void HeadlessApplication::WaitForQuit() {
  std::unique_lock lock(mu_);
  // The predicate returns at once if Quit came first.
  cv_.wait(lock, [&] { return quit_; });
}

}  // namespace nimbra
