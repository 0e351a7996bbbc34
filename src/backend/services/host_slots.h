// Limits how many sync starts may hit one mail host at the same moment, so that a user with many
// accounts at one provider does not open a burst of logins when the program starts or when
// several IDLE watchers fire together. One queue per host name, created on first use and kept.
// Thread safety: all methods may be called from any thread at once.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "backend/core/context.h"

namespace nimbra {

class HostSlots {
 public:
  explicit HostSlots(int capacity) : capacity_(capacity) {}

  // A held slot; releasing happens when it is destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();
    explicit operator bool() const { return queue_ != nullptr; }

   private:
    friend class HostSlots;
    struct Queue;
    explicit Lease(Queue* queue) : queue_(queue) {}
    Queue* queue_ = nullptr;
  };

  // Waits for a free slot of the host; an empty lease when ctx ends first.
  Lease Acquire(const Context& ctx, const std::string& host);

 private:
  const int capacity_;
  std::mutex mu_;
  // Guarded by mu_; the queues themselves live as long as this object.
  std::map<std::string, std::unique_ptr<Lease::Queue>> queues_;
};

struct HostSlots::Lease::Queue {
  std::mutex mu;
  std::condition_variable_any freed;
  int in_use = 0;  // guarded by mu
};

}  // namespace nimbra
