/*
 * Each Listener owns a mutex-guarded queue fed by Publish, which renders one frame per event and
 * shares it among all queues. A stream thread drains its listener with Next until Next reports
 * Closed. Publish locks the hub first and then each listener in turn, while Unsubscribe and Close
 * never hold both locks at once.
 */
#include "server/event_hub.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace nimbra {

EventHub::Listener::Wait EventHub::Listener::Next(std::chrono::milliseconds timeout,
                                                  std::string& frame) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || !frames_.empty(); });
  // Closed is tested before the queue, so frames still queued when a listener is closed are never
  // delivered.
  if (closed_) return Wait::Closed;
  if (frames_.empty()) return Wait::Idle;
  frame = *frames_.front();
  frames_.pop_front();
  return Wait::Frame;
}

std::shared_ptr<EventHub::Listener> EventHub::Subscribe() {
  auto listener = std::make_shared<Listener>();
  std::lock_guard lock(mu_);
  if (closed_) {
    listener->closed_ = true;
  } else {
    listeners_.push_back(listener);
  }
  return listener;
}

void EventHub::Unsubscribe(const std::shared_ptr<Listener>& listener) {
  {
    std::lock_guard lock(mu_);
    std::erase(listeners_, listener);
  }
  std::lock_guard lock(listener->mu_);
  listener->closed_ = true;
  listener->cv_.notify_all();
}

void EventHub::Publish(std::string_view name, const nlohmann::json& payload) {
  // The frame is built once, outside the lock, and every queue holds the same string through a
  // shared_ptr.
  auto frame = std::make_shared<const std::string>(Frame(name, payload));
  std::lock_guard lock(mu_);
  for (const auto& listener : listeners_) {
    std::lock_guard listener_lock(listener->mu_);
    if (listener->closed_) continue;
    if (listener->frames_.size() >= kMaxQueuedFrames) {
      // A page this far behind is stuck; dropping single events would leave it silently stale,
      // so end its stream and let it reconnect and reload.
      listener->closed_ = true;
      // With 4096 frames already queued, the next event closes the listener instead. It stays in
      // listeners_, skipped, until Unsubscribe removes it.
      listener->frames_.clear();
    } else {
      listener->frames_.push_back(frame);
    }
    listener->cv_.notify_all();
  }
}

void EventHub::Close() {
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    listeners.swap(listeners_);
  }
  for (const auto& listener : listeners) {
    std::lock_guard lock(listener->mu_);
    listener->closed_ = true;
    listener->cv_.notify_all();
  }
}

size_t EventHub::ListenerCount() const {
  std::lock_guard lock(mu_);
  return listeners_.size();
}

std::string EventHub::Frame(std::string_view name, const nlohmann::json& payload) {
  std::string frame = "event: ";
  for (char c : name) {
    if (c != '\r' && c != '\n') frame.push_back(c);
  }
  // JSON text never holds a raw line break, so the payload is exactly one data line.
  frame += "\ndata: ";
  // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing.
  frame += payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  frame += "\n\n";
  return frame;
}

}  // namespace nimbra
