// Fan-out of back-end events to every page listening on /api/events.
// Publish never blocks on a page: each listener has its own bounded queue, and a listener that
// falls too far behind is cut off (its EventSource reconnects) rather than slowing the emitter.
// Nothing is kept for pages that are not listening.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nimbra {

class EventHub {
 public:
  // One listening page. Frames are complete Server-Sent-Events records ("event: x\ndata: y\n\n").
  class Listener {
   public:
    enum class Wait { Frame, Idle, Closed };
    // Waits up to `timeout` for the next frame. Closed once the hub or this listener was closed.
    Wait Next(std::chrono::milliseconds timeout, std::string& frame);

   private:
    friend class EventHub;
    std::mutex mu_;
    std::condition_variable cv_;
    // Guarded by mu_.
    std::deque<std::shared_ptr<const std::string>> frames_;
    bool closed_ = false;
  };

  static constexpr size_t kMaxQueuedFrames = 4096;

  EventHub() = default;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // A new listener that receives every event published from now on, until Unsubscribe or Close.
  std::shared_ptr<Listener> Subscribe();
  void Unsubscribe(const std::shared_ptr<Listener>& listener);
  // Queues the event for every current listener and returns.
  void Publish(std::string_view name, const nlohmann::json& payload);
  // Ends every stream; later subscriptions are closed at once.
  void Close();
  size_t ListenerCount() const;

  // The Server-Sent-Events record for one event. Line breaks in the name are dropped: they would
  // let a name forge further fields.
  static std::string Frame(std::string_view name, const nlohmann::json& payload);

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::shared_ptr<Listener>> listeners_;
  bool closed_ = false;
};

}  // namespace nimbra
