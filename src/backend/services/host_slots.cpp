/*
 * A per-host counting limit: Acquire waits until a host has fewer than capacity_ leases, and each
 * Lease gives its slot back on destruction, waking one waiter.
 */
#include "backend/services/host_slots.h"

namespace nimbra {

HostSlots::Lease::~Lease() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mu);
    --queue_->in_use;
  }
  queue_->freed.notify_one();
}

HostSlots::Lease HostSlots::Acquire(const Context& ctx, const std::string& host) {
  Lease::Queue* queue;
  {
    std::lock_guard lock(mu_);
    auto& slot = queues_[host];
    if (!slot) slot = std::make_unique<Lease::Queue>();
    queue = slot.get();
  }
  std::unique_lock lock(queue->mu);
  const bool got = queue->freed.wait(lock, ctx.Token(), [&] { return queue->in_use < capacity_; });
  // Once ctx is done, an empty Lease is returned and no slot is taken.
  if (!got || ctx.Done()) return Lease();
  ++queue->in_use;
  return Lease(queue);
}

}  // namespace nimbra
