// Cancellation: a Context carries a stop token and optionally a deadline. Every blocking wait
// takes one and returns promptly once it is cancelled or past its deadline.
// Thread safety: a Context may be copied and read from any thread; cancelling is thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "backend/core/error.h"

namespace nimbra {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  Context();

  // A child that is cancelled when the parent is, or when the returned function is called.
  static std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  static std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                 Clock::time_point deadline);
  static std::pair<Context, std::function<void()>> WithTimeout(const Context& parent,
                                                                Clock::duration timeout);

  // True once cancelled or past the deadline.
  bool Done() const;
  // Why the context is done: ErrCanceled or ErrDeadlineExceeded. REQUIRES: Done().
  Error Err() const;
  std::stop_token Token() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (never negative), or `fallback` when there is none.
  Clock::duration Remaining(Clock::duration fallback) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Sleeps for `duration`; returns false at once when the context is done (then or during).
bool SleepFor(const Context& ctx, std::chrono::steady_clock::duration duration);

}  // namespace nimbra
