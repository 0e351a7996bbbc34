// Makes one card a month for each active recurring task of a board that is not archived, on
// the task's day of the month (clamped to short months), titled with "$month" resolved in the
// task's language and due on its due day. Only the month is compared, so a run after the day
// (the program was closed, or the task was made later) still makes this month's card, and a
// second run in the same month makes none. A run at start, then one per kInterval.
// Thread safety: Start runs in the caller's task; Stop from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/services/snooze_time_source.h"

namespace nimbra {

class CardRepository;
class RecurringTaskRepository;

class RecurringTaskManager {
 public:
  static constexpr std::chrono::seconds kInterval{3600};

  // References are owned by App and outlive this.
  RecurringTaskManager(RecurringTaskRepository& tasks, CardRepository& cards,
                       std::shared_ptr<Logger> logger, TimeSource now = Now);

  // A run now, then one per kInterval until ctx or Stop cancels.
  void Start(const Context& ctx);
  void Stop();
  // One run at the time source's now (local date); returns the number of cards made.
  int RunOnce(const Context& ctx);

 private:
  RecurringTaskRepository& tasks_;
  CardRepository& cards_;
  const std::shared_ptr<Logger> logger_;
  const TimeSource now_;

  std::mutex mu_;
  // Guarded by mu_.
  std::function<void()> cancel_;
  bool stopped_ = false;
};

}  // namespace nimbra
