/*
 * Keeps the user's presence on one ticket and follows other users' activity on it.
 * TicketHeartbeatManager runs one background loop that sends the current activity for the current
 * ticket, repeating while SleepFor returns true; Start replaces the ticket, StartComposing and
 * StopComposing switch the activity the loop reads each round, and StopViewing clears the ticket,
 * cancels the loop and sends a final "left". TicketActivityStream runs one loop that reads the
 * ticket's server-sent event stream, reconnects with a growing backoff, and passes each parsed
 * "data: " line to the callback only while the generation that started it is still current. Each
 * class shares its state between callers and loop under mu_.
 */
#include "backend/services/ticket_presence.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "backend/dto/ticket_dto_json.h"
#include "backend/services/nimbra_api_client.h"
#include "backend/services/ticket_service.h"

namespace nimbra {

namespace {
constexpr auto kLeftTimeout = std::chrono::seconds(3);
constexpr std::string_view kSseDataPrefix = "data: ";
}  // namespace

TicketHeartbeatManager::TicketHeartbeatManager(const TicketService& tickets,
                                               std::shared_ptr<Logger> logger,
                                               std::chrono::milliseconds interval)
    : tickets_(tickets), logger_(std::move(logger)), interval_(interval), tasks_(logger_) {}

TicketHeartbeatManager::~TicketHeartbeatManager() {
  {
    std::lock_guard lock(mu_);
    // Cancels the loop without sending "left"; only StopViewing, also reached through Shutdown,
    // sends it.
    if (cancel_) cancel_();
  }
  tasks_.CloseAndJoin();
}

void TicketHeartbeatManager::Start(const Context& parent, const std::string& team_id,
                                   int64_t ticket_id, const std::string& activity) {
  std::lock_guard lock(mu_);
  if (cancel_) cancel_();  // a replaced ticket gets no "left"
  auto [ctx, cancel] = Context::WithCancel(parent);
  team_id_ = team_id;
  ticket_id_ = ticket_id;
  activity_ = activity;
  cancel_ = std::move(cancel);
  tasks_.RunNamed("ticketHeartbeat",
                  [this, ctx = ctx, team_id, ticket_id] { Loop(ctx, team_id, ticket_id); });
}

void TicketHeartbeatManager::Loop(const Context& ctx, const std::string& team_id,
                                  int64_t ticket_id) {
  do {
    std::string activity;
    {
      std::lock_guard lock(mu_);
      // A replaced or cleared ticket ends this loop at its next round, even if its cancellation
      // has not yet been noticed.
      if (ticket_id_ != ticket_id || team_id_ != team_id) return;
      activity = activity_;
    }
    // The first heartbeat goes out at once, before any wait; a failure is logged only while the
    // loop is not cancelled.
    if (auto sent = tickets_.SendHeartbeat(ctx, team_id, ticket_id, activity); !sent && !ctx.Done())
      logger_->Warn("heartbeat send failed", {{"ticketId", ticket_id}, {"error", sent.error()}});
  } while (SleepFor(ctx, interval_));
}

void TicketHeartbeatManager::StartComposing(const Context& parent, const std::string& team_id,
                                            int64_t ticket_id) {
  {
    std::lock_guard lock(mu_);
    if (team_id_ == team_id && ticket_id_ == ticket_id) {
      activity_ = "composing";
      // Already on this ticket: only the activity changes, and the running loop sends it on its
      // next round.
      return;
    }
  }
  // Start is called after the lock is released because it takes mu_ itself.
  Start(parent, team_id, ticket_id, "composing");
}

void TicketHeartbeatManager::StopComposing(const std::string& team_id, int64_t ticket_id) {
  std::lock_guard lock(mu_);
  // Only "composing" falls back to "viewing"; any other activity is left as it is.
  if (team_id_ == team_id && ticket_id_ == ticket_id && activity_ == "composing")
    activity_ = "viewing";
}

void TicketHeartbeatManager::StopViewing(const Context& parent) {
  std::string team_id;
  int64_t ticket_id = 0;
  {
    std::lock_guard lock(mu_);
    // Clearing under the lock means that of two concurrent StopViewing calls only one finds a
    // ticket and sends "left".
    team_id = std::exchange(team_id_, {});
    ticket_id = std::exchange(ticket_id_, 0);
    activity_.clear();
    if (cancel_) std::exchange(cancel_, {})();
  }
  if (team_id.empty() || ticket_id == 0) return;
  // A timeout of its own bounds the "left" send at kLeftTimeout even when the parent context has
  // no deadline.
  auto [ctx, cancel] = Context::WithTimeout(parent, kLeftTimeout);
  if (auto sent = tickets_.SendHeartbeat(ctx, team_id, ticket_id, "left"); !sent)
    logger_->Warn("heartbeat send failed", {{"ticketId", ticket_id}, {"error", sent.error()}});
  cancel();
}

void TicketHeartbeatManager::Shutdown(const Context& parent) {
  // "left" is sent before the loop's task is joined.
  StopViewing(parent);
  tasks_.CloseAndJoin();
}

TicketActivityStream::TicketActivityStream(const TicketService& tickets,
                                           std::shared_ptr<Logger> logger,
                                           ActivityStreamBackoff backoff)
    : tickets_(tickets), logger_(std::move(logger)), backoff_(backoff), tasks_(logger_) {}

TicketActivityStream::~TicketActivityStream() { Shutdown(); }

void TicketActivityStream::Start(const Context& parent, const std::string& team_id,
                                 int64_t ticket_id, Callback callback) {
  Stop();
  std::lock_guard lock(mu_);
  auto [ctx, cancel] = Context::WithCancel(parent);
  team_id_ = team_id;
  ticket_id_ = ticket_id;
  callback_ = std::move(callback);
  cancel_ = std::move(cancel);
  // Start and Stop both advance the generation, and each loop carries the value it was started
  // with.
  const uint64_t generation = ++generation_;
  tasks_.RunNamed("ticketActivityStream", [this, ctx = ctx, team_id, ticket_id, generation] {
    Loop(ctx, team_id, ticket_id, generation);
  });
}

void TicketActivityStream::Stop() {
  {
    std::lock_guard lock(mu_);
    if (cancel_) std::exchange(cancel_, {})();
    team_id_.clear();
    ticket_id_ = 0;
    callback_ = nullptr;
    ++generation_;
  }
  // A delivery already past its check finishes before Stop returns.
  std::lock_guard wait_for_delivery(deliver_mu_);
}

void TicketActivityStream::Shutdown() {
  Stop();
  tasks_.CloseAndJoin();
}

void TicketActivityStream::Loop(const Context& ctx, const std::string& team_id, int64_t ticket_id,
                                uint64_t generation) {
  // The wait starts at backoff_.first and doubles after each disconnect, capped at backoff_.max;
  // with first 1s and max 5s the waits are 1, 2, 4, 5, 5 seconds. It is not reset after a stream
  // that worked.
  std::chrono::milliseconds backoff = backoff_.first;
  while (!ctx.Done()) {
    auto read = ReadStream(ctx, team_id, ticket_id, generation);
    // A cancellation during the read ends the loop without logging a disconnect.
    if (ctx.Done()) return;
    logger_->Info("SSE stream disconnected, reconnecting",
                  {{"ticketId", ticket_id},
                   {"backoff", static_cast<int64_t>(backoff.count())},
                   {"error", read ? std::string("stream ended") : read.error().Text()}});
    if (!SleepFor(ctx, backoff)) return;
    backoff = std::min(backoff * 2, backoff_.max);
  }
}

Status TicketActivityStream::ReadStream(const Context& ctx, const std::string& team_id,
                                        int64_t ticket_id, uint64_t generation) {
  // A missing token fails this attempt; Loop logs it and tries again after the backoff.
  NIMBRA_ASSIGN_OR_RETURN(const std::string token, tickets_.TokenFor(team_id));
  return tickets_.API().StreamTicketActivity(ctx, token, ticket_id, [&](std::string_view line) {
    // Lines without the "data: " prefix, such as blank lines or event names, are ignored.
    if (!line.starts_with(kSseDataPrefix)) return;
    line.remove_prefix(kSseDataPrefix.size());
    std::vector<TicketActivityDTO> list;
    try {
      list = nlohmann::json::parse(line).get<std::vector<TicketActivityDTO>>();
    } catch (const nlohmann::json::exception& err) {
      logger_->Warn("SSE parse error", {{"ticketId", ticket_id}, {"error", err.what()}});
      // A malformed line is logged and skipped, and the stream goes on.
      return;
    }
    Deliver(generation, list);
  });
}

void TicketActivityStream::Deliver(uint64_t generation,
                                   const std::vector<TicketActivityDTO>& list) {
  Callback callback;
  {
    std::lock_guard lock(mu_);
    if (generation != generation_ || !callback_) return;  // stopped or replaced meanwhile
    // The callback is copied so that it runs after mu_ is released.
    callback = callback_;
  }
  callback(list);
}

}  // namespace nimbra
