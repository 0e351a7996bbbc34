/*
 * Maps the sync-depth setting strings to month counts and a cutoff time, reads an account's
 * setting, and compares two depths.
 */
#include "backend/services/sync_depth.h"

#include <chrono>

#include "backend/repository/account_settings_repository.h"

namespace nimbra {

std::optional<int> SyncDepthMonths(std::string_view depth) {
  if (depth == "1month") return 1;
  if (depth == "3months") return 3;
  if (depth == "6months") return 6;
  if (depth == "1year") return 12;
  return std::nullopt;
}

// Goes back whole calendar months from now's day, clamping a day the target month lacks to that
// month's last day.
std::optional<Timestamp> SyncDepthCutoff(std::string_view depth, Timestamp now) {
  const std::optional<int> months = SyncDepthMonths(depth);
  if (!months) return std::nullopt;
  using namespace std::chrono;
  const sys_days today = floor<days>(now);
  year_month_day back = year_month_day(today) - std::chrono::months(*months);
  // 31 March less a month is the last day of February.
  if (!back.ok()) back = year_month_day(year_month_day_last(back.year(), back.month() / last));
  // Adding now's offset from midnight back keeps the cutoff at now's time of day.
  return Timestamp(sys_days(back)) + (now - Timestamp(today));
}

std::string ReadSyncDepth(const Context& ctx, const AccountSettingsRepository* settings,
                          int64_t account_id) {
  // With no repository, or when Get fails, the depth is "all".
  if (settings == nullptr) return "all";
  auto value = settings->Get(ctx, account_id, kSyncDepthKey);
  return value ? *value : "all";
}

// "all" and unknown strings have no month count. For example, "1year" (12) against "3months" (3)
// gives true, "all" against "1month" gives true, and "3months" against "all" gives false.
bool SyncDepthWider(std::string_view wider, std::string_view narrower) {
  const std::optional<int> a = SyncDepthMonths(wider);
  const std::optional<int> b = SyncDepthMonths(narrower);
  if (!b) return false;  // nothing is wider than all mail
  return !a || *a > *b;
}

}  // namespace nimbra
