/*
 * Sends scheduled drafts that have fallen due. Start and Stop share mu_, stopped_ and cancel_ in
 * the same way as the recurring-task loop. RunOnce lists the messages due at `now` and sends each
 * through SendService one at a time. It counts successes and failures, emits one event per message
 * and, when anything was due, a closing batch event.
 */
#include "backend/services/scheduled_send_manager.h"

#include <nlohmann/json.hpp>

#include "backend/repository/message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/send_service.h"

namespace nimbra {

ScheduledSendManager::ScheduledSendManager(SendService& sender, MessageRepository& messages,
                                           EventEmitter& emitter, std::shared_ptr<Logger> logger)
    : sender_(sender), messages_(messages), emitter_(emitter), logger_(std::move(logger)) {}

void ScheduledSendManager::Start(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;  // Stop came first
    cancel_ = cancel;
  }
  do {
    // The clock is read anew on each pass.
    RunOnce(ctx, Now());
  } while (SleepFor(ctx, kInterval));
  cancel();
}

void ScheduledSendManager::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (cancel_) cancel_();
}

Result<int64_t> ScheduledSendManager::PendingCount(const Context& ctx) const {
  return messages_.CountScheduledSends(ctx);
}

ScheduledBatch ScheduledSendManager::RunOnce(const Context& ctx, Timestamp now) {
  ScheduledBatch batch;
  // A failed listing is logged and returns an empty batch with no events.
  auto due = messages_.ListDueScheduledSends(ctx, now);
  if (!due) {
    logger_->Error("scheduled send: failed to list due messages", {{"error", due.error()}});
    return batch;
  }
  // With nothing due there is no batch event and no log line.
  if (due->empty()) return batch;
  for (const Message& m : *due) {
    if (ctx.Done()) break;  // the rest stay scheduled for the next start
    auto sent = sender_.ExecuteScheduledSend(ctx, m.id);
    if (!sent) {
      ++batch.failed;
      logger_->Error("scheduled send: failed to send message",
                     {{"messageId", m.id}, {"subject", m.subject}, {"error", sent.error()}});
      // The error goes into the event as text through Text().
      emitter_.Emit("scheduled:failed", nlohmann::json{{"messageId", m.id},
                                                       {"subject", m.subject},
                                                       {"accountId", m.account_id},
                                                       {"error", sent.error().Text()}});
      continue;
    }
    ++batch.sent;
    emitter_.Emit(
        "scheduled:sent",
        nlohmann::json{{"messageId", m.id}, {"subject", m.subject}, {"accountId", m.account_id}});
  }
  // This event is also sent when cancellation cut the loop short, carrying the counts so far.
  emitter_.Emit("scheduled:batch_complete",
                nlohmann::json{{"sent", batch.sent}, {"failed", batch.failed}});
  logger_->Info("scheduled send: batch complete", {{"sent", batch.sent}, {"failed", batch.failed}});
  return batch;
}

}  // namespace nimbra
