/*
 * Runs the reminder loop: Start repeats RunCycle every kInterval until its context is cancelled,
 * either by the parent or by Stop. Each cycle fires the reminders due at the time source's now
 * and, every kRefreshEveryCycles cycles, asks the calendar service, when one is set, to refresh
 * recurrences. Firing one reminder shows a notification, marks the reminder fired and emits an
 * event; each of these steps runs whether or not the one before it succeeded.
 */
#include "backend/services/event_reminder_manager.h"

#include <nlohmann/json.hpp>

#include "backend/repository/event_repository.h"
#include "backend/services/calendar_service.h"
#include "backend/services/event_emitter.h"

namespace nimbra {

// Whole minutes until the start choose the wording, and hours round down. Example: 0 or fewer
// reads "starting now", 60 to 119 reads "in 1 hour", and 125 reads "in 2 hours".
std::string FormatReminderBody(const std::string& title, int64_t minutes) {
  if (minutes <= 0) return title + " — starting now";
  if (minutes < 60) return title + " — in " + std::to_string(minutes) + " minutes";
  if (minutes < 120) return title + " — in 1 hour";
  return title + " — in " + std::to_string(minutes / 60) + " hours";
}

EventReminderManager::EventReminderManager(EventRepository& events, CalendarService* service,
                                           ReminderNotifier* notifier, EventEmitter* emitter,
                                           std::shared_ptr<Logger> logger, TimeSource now)
    : events_(events),
      service_(service),
      notifier_(notifier),
      emitter_(emitter),
      logger_(std::move(logger)),
      now_(std::move(now)) {}

void EventReminderManager::Start(const Context& parent) {
  // Start and Stop share mu_. If Stop ran first, Start returns without a cycle; otherwise cancel_
  // is stored so that a later Stop cancels the context this loop runs under.
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;  // Stop came first
    cancel_ = cancel;
  }
  do {
    RunCycle(ctx);
  } while (SleepFor(ctx, kInterval));
  cancel();
}

void EventReminderManager::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (cancel_) cancel_();
}

void EventReminderManager::RunCycle(const Context& ctx) {
  FireReminders(ctx);
  ++cycles_;
  // cycles_ counts from the first cycle, so the first refresh comes on the 360th cycle, not at
  // startup; it is skipped once the context is done.
  if (cycles_ % kRefreshEveryCycles == 0 && service_ != nullptr && !ctx.Done()) {
    logger_->Info("event-reminder: refreshing recurrence materialization");
    service_->RefreshRecurrences(ctx);
  }
}

void EventReminderManager::FireReminders(const Context& ctx) {
  const Timestamp now = now_();
  auto due = events_.ListDueReminders(ctx, now);
  if (!due) {
    logger_->Error("event-reminder: failed to list due reminders", {{"error", due.error()}});
    return;
  }
  for (const DueReminder& item : *due) {
    if (ctx.Done()) return;
    const Event& event = item.event;
    // duration_cast truncates toward zero. Example: 90 seconds before the start gives 1 minute,
    // and 30 seconds after it gives 0, which reads "starting now".
    const int64_t minutes =
        std::chrono::duration_cast<std::chrono::minutes>(event.start_time - now).count();
    if (notifier_ != nullptr) {
      ReminderNotification note{
          .id = "cal-reminder-" + std::to_string(item.reminder.id),
          .title = "NimbraMail",
          .body = FormatReminderBody(event.title, minutes),
          .data = {{"type", "calendar-reminder"}, {"eventId", std::to_string(event.id)}}};
      if (auto shown = notifier_->Show(note); !shown) {
        logger_->Warn("event-reminder: failed to send notification",
                      {{"eventId", event.id}, {"error", shown.error()}});
      } else {
        logger_->Info("event-reminder: notification sent",
                      {{"eventId", event.id}, {"title", event.title}});
      }
    }
    // Fired even when the notification failed, so that it is never shown twice; a failed mark
    // leaves it due for the next cycle.
    if (auto marked = events_.MarkReminderFired(ctx, item.reminder.id); !marked) {
      logger_->Warn("event-reminder: failed to mark reminder fired",
                    {{"reminderId", item.reminder.id}, {"error", marked.error()}});
    }
    if (emitter_ != nullptr) {
      emitter_->Emit("calendar:reminder",
                     nlohmann::json{{"eventId", event.id},
                                    {"eventTitle", event.title},
                                    {"startTime", FormatRFC3339(event.start_time)}});
    }
  }
}

}  // namespace nimbra
