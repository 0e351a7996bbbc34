// Keeps one dedicated IMAP connection parked in IDLE on "INBOX" and calls back when the server
// reports a change of the mailbox (its message count or flag list). It synchronises nothing
// itself; its owner decides what a change means. Reconnects after failures with growing delays
// until cancelled; a server without IDLE stops the attempts.
// Thread safety: Start runs in the caller's task; SetOnError may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra {

struct IdleWatcherTiming {
  std::chrono::milliseconds first_delay{std::chrono::seconds(5)};  // doubled per cycle
  std::chrono::milliseconds max_delay{std::chrono::seconds(300)};
  // IDLE is left and re-entered this often, so servers and middleboxes keep the session.
  std::chrono::milliseconds refresh{std::chrono::seconds(1500)};
};

class IMAPIdleWatcher {
 public:
  // A fresh configuration for every (re)connection, so credentials and tokens are current.
  using ConfigFn = std::function<Result<ConnectionConfig>()>;
  using ChangeFn = std::function<void()>;
  using ErrorFn = std::function<void(const Error&)>;

  using Timing = IdleWatcherTiming;

  IMAPIdleWatcher(ConfigFn config_fn, ChangeFn on_change, std::shared_ptr<Logger> logger,
                  ErrorFn on_error = nullptr, Timing timing = Timing());

  void SetOnError(ErrorFn on_error);

  // Runs until ctx is cancelled. on_change is called once after every successful connection
  // and once after each reported change (reports arriving while it runs collapse into one more
  // call); on_error with the error that ended each connection cycle. Both run in this task.
  void Start(const Context& ctx);

 private:
  // One connection cycle; always ends with an error (the cancellation error when cancelled).
  Error RunOnce(const Context& ctx);

  const ConfigFn config_fn_;
  const ChangeFn on_change_;
  const std::shared_ptr<Logger> logger_;
  const Timing timing_;
  std::mutex mu_;
  // Guarded by mu_.
  ErrorFn on_error_;
};

}  // namespace nimbra
