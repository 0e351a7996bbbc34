// Archives completed cards once they have been completed longer than their column's
// auto_archive_days, and deletes archived cards and archived boards older than the planner's
// retention settings (planner_archived_card_delete_days, planner_archived_board_delete_days;
// 15 and 30 days by default; "never" or 0 keeps them). A run at start, then one per kInterval.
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

class AppSettingsRepository;
class BoardColumnRepository;
class BoardRepository;
class CardRepository;

class CardArchiveManager {
 public:
  static constexpr std::chrono::seconds kInterval{3600};

  // References are owned by App and outlive this.
  CardArchiveManager(BoardRepository& boards, BoardColumnRepository& columns, CardRepository& cards,
                     AppSettingsRepository& settings, std::shared_ptr<Logger> logger,
                     TimeSource now = Now);

  // A run now, then one per kInterval until ctx or Stop cancels.
  void Start(const Context& ctx);
  void Stop();
  // One run at the time source's now; every failure is logged and ends only its step.
  void RunOnce(const Context& ctx);

 private:
  void AutoArchive(const Context& ctx, Timestamp now);
  void Purge(const Context& ctx, Timestamp now);

  BoardRepository& boards_;
  BoardColumnRepository& columns_;
  CardRepository& cards_;
  AppSettingsRepository& settings_;
  const std::shared_ptr<Logger> logger_;
  const TimeSource now_;

  std::mutex mu_;
  // Guarded by mu_.
  std::function<void()> cancel_;
  bool stopped_ = false;
};

}  // namespace nimbra
