/*
 * Builds a tree of cancellable contexts: each child State hooks a stop callback onto its parent's
 * stop source, so cancelling a parent stops every descendant, while cancelling a child leaves the
 * parent running. Deadlines never go through the stop source. Done and Remaining compare them with
 * the steady clock on each call. SleepFor waits on the stop token for at most the time left.
 */
#include "backend/core/context.h"

#include <condition_variable>
#include <mutex>

namespace nimbra {

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  // Keeps the parent alive and links its cancellation to ours.
  std::shared_ptr<State> parent;
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
};

Context::Context() : state_(std::make_shared<State>()) {}
Context::Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::pair<Context, std::function<void()>> Context::WithCancel(const Context& parent) {
  // Time point max stands for no deadline, so the child gets only the parent's deadline, if it has
  // one.
  return WithDeadline(parent, Clock::time_point::max());
}

std::pair<Context, std::function<void()>> Context::WithDeadline(const Context& parent,
                                                                 Clock::time_point deadline) {
  auto state = std::make_shared<State>();
  state->parent = parent.state_;
  if (deadline != Clock::time_point::max()) state->deadline = deadline;
  // The earlier deadline wins: with 1s left on the parent and 5s asked for, the child ends in 1s.
  if (parent.state_->deadline && (!state->deadline || *parent.state_->deadline < *state->deadline))
    state->deadline = parent.state_->deadline;
  std::weak_ptr<State> weak = state;
  // The callback lives inside the State it stops, so it holds a weak pointer; a shared one would
  // keep the State alive forever. If the parent is already stopped, the callback runs during
  // emplace and the child starts out cancelled.
  state->parent_link.emplace(parent.state_->source.get_token(), std::function<void()>([weak] {
                               if (auto s = weak.lock()) s->source.request_stop();
                             }));
  auto cancel = [weak] {
    if (auto s = weak.lock()) s->source.request_stop();
  };
  return {Context(std::move(state)), cancel};
}

std::pair<Context, std::function<void()>> Context::WithTimeout(const Context& parent,
                                                                Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

bool Context::Done() const {
  if (state_->source.stop_requested()) return true;
  return state_->deadline && Clock::now() >= *state_->deadline;
}

Error Context::Err() const {
  // Cancellation is checked first, so a context that is both cancelled and past its deadline
  // reports ErrCanceled.
  if (state_->source.stop_requested()) return Error(ErrCanceled);
  return Error(ErrDeadlineExceeded);
}

std::stop_token Context::Token() const { return state_->source.get_token(); }

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

Context::Clock::duration Context::Remaining(Clock::duration fallback) const {
  if (!state_->deadline) return fallback;
  auto left = *state_->deadline - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

bool SleepFor(const Context& ctx, std::chrono::steady_clock::duration duration) {
  if (ctx.Done()) return false;
  auto wait = duration;
  bool cut_by_deadline = false;
  if (auto deadline = ctx.Deadline()) {
    auto left = ctx.Remaining(duration);
    // Example: a 5s sleep with 2s left waits 2s, then returns false because the deadline has
    // passed.
    if (left < wait) {
      wait = left;
      cut_by_deadline = true;
    }
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // wait_for with a stop token wakes as soon as the token is stopped.
  bool stopped = cv.wait_for(lock, ctx.Token(), wait, [] { return false; });
  (void)stopped;
  if (ctx.Token().stop_requested()) return false;
  return !cut_by_deadline;
}

}  // namespace nimbra
