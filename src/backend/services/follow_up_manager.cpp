/*
 * Reminder commands check their time and forward to the message repository, naming a missing
 * message through NameNotFound; List pairs one page with a separate total count. Start blocks its
 * caller in a loop of passes until its derived context is cancelled, and Stop reaches that loop
 * through cancel_ under mu_. ProcessDue holds run_mu_ for a whole pass, so a direct call and the
 * worker's pass wait for each other. Each due message is checked for a reply, then cleared or
 * triggered, and the events are emitted at the end of the pass.
 */
#include "backend/services/follow_up_manager.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/dto/message_dto.h"
#include "backend/repository/message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/not_found.h"

namespace nimbra {

FollowUpManager::FollowUpManager(MessageRepository& messages, EventEmitter& emitter,
                                 std::shared_ptr<Logger> logger, TimeSource now)
    : messages_(messages), emitter_(emitter), logger_(std::move(logger)), now_(std::move(now)) {}

Status FollowUpManager::Set(const Context& ctx, int64_t message_id, Timestamp remind_at) {
  // Strict comparison, so a time equal to now is accepted.
  if (remind_at < now_()) return Fail("follow-up time must be in the future");
  if (auto set = messages_.SetFollowUpReminder(ctx, message_id, remind_at); !set) {
    return Fail(NameNotFound(set.error(), "message"));
  }
  return {};
}

Status FollowUpManager::SetAll(const Context& ctx, const std::vector<int64_t>& message_ids,
                               Timestamp remind_at) {
  // Checked once before the loop, so every id is judged against the same now.
  if (remind_at < now_()) return Fail("follow-up time must be in the future");
  for (int64_t id : message_ids) {
    if (auto set = messages_.SetFollowUpReminder(ctx, id, remind_at); !set) {
      return FailWrap(fmt::format("follow-up message {}", id),
                      NameNotFound(set.error(), "message"));
    }
  }
  return {};
}

Status FollowUpManager::Clear(const Context& ctx, int64_t message_id) {
  if (auto cleared = messages_.ClearFollowUpReminder(ctx, message_id); !cleared) {
    return Fail(NameNotFound(cleared.error(), "message"));
  }
  return {};
}

Status FollowUpManager::Dismiss(const Context& ctx, int64_t message_id) {
  if (auto dismissed = messages_.DismissFollowUp(ctx, message_id); !dismissed) {
    return Fail(NameNotFound(dismissed.error(), "message"));
  }
  return {};
}

Result<MessageListResponse> FollowUpManager::List(const Context& ctx, int limit, int offset) {
  auto listed = messages_.ListFollowUps(ctx, Page{.limit = limit, .offset = offset});
  if (!listed) return FailWrap("list follow-ups", listed.error());
  auto total = messages_.CountFollowUps(ctx);
  if (!total) return FailWrap("count follow-ups", total.error());
  // total_count counts all follow-ups, independent of limit and offset.
  MessageListResponse response{.total_count = *total, .limit = limit, .offset = offset};
  for (const Message& m : *listed) response.messages.push_back(MessageToListItem(m));
  return response;
}

Result<int64_t> FollowUpManager::Count(const Context& ctx) {
  auto total = messages_.CountFollowUps(ctx);
  if (!total) return FailWrap("count follow-ups", total.error());
  return total;
}

Result<int64_t> FollowUpManager::CountOverdue(const Context& ctx) {
  auto total = messages_.CountOverdueFollowUps(ctx);
  if (!total) return FailWrap("count overdue follow-ups", total.error());
  return total;
}

void FollowUpManager::Start(const Context& parent) {
  // cancel_ holds this derived context's cancel so that Stop can interrupt the sleep between
  // passes.
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;  // Stop came first
    cancel_ = cancel;
  }
  // The do-while gives the immediate first pass; the loop ends once SleepFor returns false.
  do {
    ProcessDue(ctx);
  } while (SleepFor(ctx, kInterval));
  // Releases the derived context once the loop has ended.
  cancel();
}

void FollowUpManager::Stop() {
  std::lock_guard lock(mu_);
  // Set even when no loop runs yet, so a later Start returns without a pass.
  stopped_ = true;
  if (cancel_) cancel_();
}

FollowUpPass FollowUpManager::ProcessDue(const Context& ctx) {
  // Held for the whole pass, including the emits, so passes never interleave.
  std::lock_guard run(run_mu_);
  FollowUpPass pass;
  // One timestamp serves as both the due cutoff and the trigger time, so every follow-up triggered
  // in a pass shares it.
  const Timestamp started = now_();
  auto due = messages_.ListDueFollowUps(ctx, started);
  if (!due) {
    logger_->Error("followup: failed to list due follow-ups", {{"error", due.error()}});
    return pass;
  }
  // A set, so each folder appears once, in ascending id order, in the event.
  std::set<int64_t> triggered_folders;
  for (const Message& m : *due) {
    if (ctx.Done()) break;  // the rest stay due for the next pass
    auto answered = messages_.HasReplyToMessage(ctx, m.account_id, m.message_id);
    if (!answered) {
      logger_->Error("followup: failed to check for reply",
                     {{"messageId", m.id}, {"error", answered.error()}});
      // A failed check leaves the message neither cleared nor triggered.
      continue;
    }
    if (*answered) {
      if (auto cleared = messages_.ClearFollowUpReminder(ctx, m.id); !cleared) {
        logger_->Error("followup: failed to auto-cancel",
                       {{"messageId", m.id}, {"error", cleared.error()}});
        continue;
      }
      pass.cancelled.push_back(m.id);
      continue;
    }
    if (auto triggered = messages_.TriggerFollowUp(ctx, m.id, started); !triggered) {
      logger_->Error("followup: failed to trigger",
                     {{"messageId", m.id}, {"error", triggered.error()}});
      continue;
    }
    pass.triggered.push_back(m.id);
    triggered_folders.insert(m.folder_id);
  }
  // At most one event of each kind per pass, and none when its list is empty.
  if (!pass.triggered.empty()) {
    emitter_.Emit("followup:triggered",
                  nlohmann::json{{"messageIds", pass.triggered},
                                 {"folderIds", std::vector<int64_t>(triggered_folders.begin(),
                                                                    triggered_folders.end())}});
    logger_->Info("followup: triggered follow-ups",
                  {{"count", static_cast<int64_t>(pass.triggered.size())}});
  }
  if (!pass.cancelled.empty()) {
    emitter_.Emit("followup:cancelled", nlohmann::json{{"messageIds", pass.cancelled}});
    logger_->Info("followup: auto-cancelled follow-ups (reply received)",
                  {{"count", static_cast<int64_t>(pass.cancelled.size())}});
  }
  return pass;
}

}  // namespace nimbra
