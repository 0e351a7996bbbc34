/*
 * Keeps snooze state through the message repository: it sets and clears wake-up times, and lists
 * and counts snoozed messages. Start runs a worker loop that calls ProcessExpired, and Stop
 * cancels it. Each pass clears expired snoozes, marks those messages unread and announces them
 * with one "snooze:expired" event. mu_ guards the stop flag and the stored cancel function, and
 * run_mu_ keeps passes from overlapping.
 */
#include "backend/services/snooze_manager.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/dto/message_dto.h"
#include "backend/repository/message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/not_found.h"

namespace nimbra {

SnoozeManager::SnoozeManager(MessageRepository& messages, EventEmitter& emitter,
                             std::shared_ptr<Logger> logger, TimeSource now)
    : messages_(messages), emitter_(emitter), logger_(std::move(logger)), now_(std::move(now)) {}

// The check is strictly "before now", so a time equal to the time source's now is accepted.
Status SnoozeManager::Snooze(const Context& ctx, int64_t message_id, Timestamp until) {
  if (until < now_()) return Fail("snooze time must be in the future");
  // Any SetSnooze error, not only a missing row, is passed through NameNotFound with the name
  // "message".
  if (auto set = messages_.SetSnooze(ctx, message_id, until); !set) {
    return Fail(NameNotFound(set.error(), "message"));
  }
  return {};
}

Status SnoozeManager::SnoozeAll(const Context& ctx, const std::vector<int64_t>& message_ids,
                                Timestamp until) {
  // The time is read once for the whole list. An empty list succeeds with no writes.
  if (until < now_()) return Fail("snooze time must be in the future");
  for (int64_t id : message_ids) {
    if (auto set = messages_.SetSnooze(ctx, id, until); !set) {
      return FailWrap(fmt::format("snooze message {}", id), NameNotFound(set.error(), "message"));
    }
  }
  return {};
}

Status SnoozeManager::Unsnooze(const Context& ctx, int64_t message_id) {
  if (auto cleared = messages_.ClearSnooze(ctx, message_id); !cleared) {
    return Fail(NameNotFound(cleared.error(), "message"));
  }
  return {};
}

// The page and the total are separate reads. total_count covers all snoozed messages, not just
// this page, and limit and offset are echoed back unchanged.
Result<MessageListResponse> SnoozeManager::List(const Context& ctx, int limit, int offset) {
  auto listed = messages_.ListSnoozed(ctx, Page{.limit = limit, .offset = offset});
  if (!listed) return FailWrap("list snoozed messages", listed.error());
  auto total = messages_.CountSnoozed(ctx);
  if (!total) return FailWrap("count snoozed messages", total.error());
  MessageListResponse response{.total_count = *total, .limit = limit, .offset = offset};
  for (const Message& m : *listed) response.messages.push_back(MessageToListItem(m));
  return response;
}

Result<int64_t> SnoozeManager::Count(const Context& ctx) {
  auto total = messages_.CountSnoozed(ctx);
  if (!total) return FailWrap("count snoozed messages", total.error());
  return total;
}

// A derived, cancellable context is registered under mu_, so Stop can end the loop mid-sleep. If
// Stop already ran, Start returns without a pass. Otherwise a pass runs first and the loop repeats
// while SleepFor returns true; the derived context is cancelled on exit.
void SnoozeManager::Start(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;  // Stop came first
    cancel_ = cancel;
  }
  do {
    ProcessExpired(ctx);
  } while (SleepFor(ctx, kInterval));
  cancel();
}

// stopped_ stays set, so a later Start also returns at once. cancel_ is called only if a Start has
// registered one.
void SnoozeManager::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (cancel_) cancel_();
}

// run_mu_ serialises passes, whether from the worker or from a direct call.
std::vector<int64_t> SnoozeManager::ProcessExpired(const Context& ctx) {
  std::lock_guard run(run_mu_);
  std::vector<int64_t> back;
  auto expired = messages_.ListExpiredSnoozes(ctx, now_());
  if (!expired) {
    logger_->Error("snooze: failed to list expired snoozes", {{"error", expired.error()}});
    return back;
  }
  std::set<int64_t> folders;
  for (const Message& m : *expired) {
    // A stop lands between messages, never between the two writes of one: a pass cut short
    // leaves the rest snoozed for the next start, never a message back but still read.
    if (ctx.Done()) break;
    // A plain Context, not ctx, is used for the two writes, so cancelling ctx cannot interrupt
    // them once started for a message.
    const Context write_ctx;
    // If clearing fails, the message is not counted as back and its flags are left alone.
    if (auto cleared = messages_.ClearSnooze(write_ctx, m.id); !cleared) {
      logger_->Error("snooze: failed to clear snooze",
                     {{"messageId", m.id}, {"error", cleared.error()}});
      continue;
    }
    // Only is_read changes; the other flags are copied from the row as the expired-snooze query
    // returned it.
    FlagValues flags{.is_read = false,
                     .is_starred = m.is_starred,
                     .is_answered = m.is_answered,
                     .is_draft = m.is_draft,
                     .is_deleted = m.is_deleted};
    // A failed unread mark is only logged. The snooze is already cleared, so the message still
    // counts as back.
    if (auto marked = messages_.UpdateFlags(write_ctx, m.id, flags); !marked) {
      logger_->Error("snooze: failed to mark unread",
                     {{"messageId", m.id}, {"error", marked.error()}});
    }
    back.push_back(m.id);
    // The set both removes duplicates and sorts. For example, messages in folders 5, 3, 5 give
    // folderIds [3, 5].
    folders.insert(m.folder_id);
  }
  if (back.empty()) return back;
  emitter_.Emit(
      "snooze:expired",
      nlohmann::json{{"messageIds", back},
                     {"folderIds", std::vector<int64_t>(folders.begin(), folders.end())}});
  logger_->Info("snooze: processed expired snoozes",
                {{"count", static_cast<int64_t>(back.size())}});
  return back;
}

}  // namespace nimbra
