// The calendar's background loop: once a minute it fires every reminder whose time has come
// (a desktop notification, the reminder marked fired, "calendar:reminder" to the page), and
// every 360th cycle (six hours) it re-creates the stored instances of recurring series.
// Reminders whose time passed while the program was closed fire at the first cycle.
// Thread safety: Start runs in the caller's task; Stop from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/services/snooze_time_source.h"

namespace nimbra {

class CalendarService;
class EventEmitter;
class EventRepository;

struct ReminderNotification {
  std::string id{};        // "cal-reminder-<reminder id>"
  std::string title{};     // "NimbraMail"
  std::string subtitle{};  // empty
  std::string body{};
  std::map<std::string, std::string> data{};  // "type", "eventId"
};

// Shows one desktop notification. App adapts its notification service to this.
class ReminderNotifier {
 public:
  virtual ~ReminderNotifier() = default;
  virtual Status Show(const ReminderNotification& notification) = 0;
};

// "<title> — starting now", "— in N minutes", "— in 1 hour", "— in N hours".
std::string FormatReminderBody(const std::string& title, int64_t minutes);

class EventReminderManager {
 public:
  static constexpr std::chrono::seconds kInterval{60};
  static constexpr int64_t kRefreshEveryCycles = 360;

  // References are owned by App and outlive this; `service`, `notifier` and `emitter` may be
  // null (that part is then skipped).
  EventReminderManager(EventRepository& events, CalendarService* service,
                       ReminderNotifier* notifier, EventEmitter* emitter,
                       std::shared_ptr<Logger> logger, TimeSource now = Now);

  // A cycle now, then one per kInterval until ctx or Stop cancels.
  void Start(const Context& ctx);
  void Stop();
  // One cycle at the time source's now.
  void RunCycle(const Context& ctx);

 private:
  void FireReminders(const Context& ctx);

  EventRepository& events_;
  CalendarService* const service_;
  ReminderNotifier* const notifier_;
  EventEmitter* const emitter_;
  const std::shared_ptr<Logger> logger_;
  const TimeSource now_;
  int64_t cycles_ = 0;  // touched by the one task that runs Start

  std::mutex mu_;
  // Guarded by mu_.
  std::function<void()> cancel_;
  bool stopped_ = false;
};

}  // namespace nimbra
