// Presence on the one ticket that the user has open: the heartbeat manager tells the service every
// minute whether the user is viewing or composing, and the activity stream forwards the service's
// server-sent updates of who else is on the ticket. Each tracks at most one ticket; starting on
// another replaces the previous one.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/safe_task.h"
#include "backend/dto/ticket_dto.h"

namespace nimbra {

class TicketService;

class TicketHeartbeatManager {
 public:
  // `tickets` outlives this manager.
  TicketHeartbeatManager(const TicketService& tickets, std::shared_ptr<Logger> logger,
                         std::chrono::milliseconds interval = std::chrono::seconds(60));
  ~TicketHeartbeatManager();

  // Cancels any running loop and starts one for the ticket: a heartbeat now, then one per interval.
  void Start(const Context& parent, const std::string& team_id, int64_t ticket_id,
             const std::string& activity);
  // On the tracked ticket only the activity changes (it goes out with the next heartbeat);
  // on another ticket a new loop starts with "composing".
  void StartComposing(const Context& parent, const std::string& team_id, int64_t ticket_id);
  // Back to "viewing" when that ticket is tracked and composing; otherwise nothing.
  void StopComposing(const std::string& team_id, int64_t ticket_id);
  // Ends the loop and, when a ticket was tracked, sends "left" (bounded by 3 seconds).
  void StopViewing(const Context& parent);
  // StopViewing, then waits for the loop to end.
  void Shutdown(const Context& parent);

 private:
  void Loop(const Context& ctx, const std::string& team_id, int64_t ticket_id);

  const TicketService& tickets_;
  const std::shared_ptr<Logger> logger_;
  const std::chrono::milliseconds interval_;
  TaskGroup tasks_;

  std::mutex mu_;
  // Guarded by mu_.
  std::string team_id_;
  int64_t ticket_id_ = 0;
  std::string activity_;
  std::function<void()> cancel_;
};

struct ActivityStreamBackoff {
  std::chrono::milliseconds first{std::chrono::seconds(3)};
  std::chrono::milliseconds max{std::chrono::seconds(30)};
};

class TicketActivityStream {
 public:
  using Callback = std::function<void(const std::vector<TicketActivityDTO>&)>;

  TicketActivityStream(const TicketService& tickets, std::shared_ptr<Logger> logger,
                       ActivityStreamBackoff backoff = {});
  ~TicketActivityStream();

  // Stops any previous stream and follows this ticket's activity, reconnecting after a drop
  // (the wait doubles from `first` up to `max` and is not reset by a good connection).
  void Start(const Context& parent, const std::string& team_id, int64_t ticket_id,
             Callback callback);
  // Aborts the open request; once this returns the callback is not running and is never called
  // again. REQUIRES: not called from the callback.
  void Stop();
  // Stop, then waits for the connection loop to end.
  void Shutdown();

 private:
  void Loop(const Context& ctx, const std::string& team_id, int64_t ticket_id, uint64_t generation);
  Status ReadStream(const Context& ctx, const std::string& team_id, int64_t ticket_id,
                    uint64_t generation);
  void Deliver(uint64_t generation, const std::vector<TicketActivityDTO>& list);

  const TicketService& tickets_;
  const std::shared_ptr<Logger> logger_;
  const ActivityStreamBackoff backoff_;
  TaskGroup tasks_;
  // Held while a callback runs (taken before mu_), so that Stop can wait for it to finish.
  std::mutex deliver_mu_;

  std::mutex mu_;
  // Guarded by mu_.
  std::string team_id_;
  int64_t ticket_id_ = 0;
  uint64_t generation_ = 0;  // which Start the callback belongs to
  Callback callback_;
  std::function<void()> cancel_;
};

}  // namespace nimbra
