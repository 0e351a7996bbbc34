/*
 * Keeps the on-disk attachment cache in bounds: Start runs a cancellable loop that, after a first
 * delay and then at each interval, performs a cycle of orphan removal followed by stale eviction.
 * Orphans are message-id directories whose message no longer exists; stale messages are listed
 * against a cutoff of now minus the retention days and have their files deleted and stored paths
 * cleared. The retention comes from app settings, which EnsureAttachmentCacheDefault seeds.
 */
#include "backend/services/attachment_gc.h"

#include <charconv>
#include <filesystem>
#include <string>
#include <system_error>

#include "backend/repository/app_settings_repository.h"
#include "backend/repository/attachment_repository.h"
#include "backend/repository/errors.h"
#include "backend/repository/message_repository.h"
#include "backend/services/attachment_store.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultCacheDays = 30;

// A decimal message id, nothing else ("tmp", "12a" and "-3" are not ours).
bool ParseMessageID(const std::string& name, int64_t& id) {
  // Eighteen decimal digits always fit in int64_t; signs and other bytes are refused by the digit
  // loop.
  if (name.empty() || name.size() > 18) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return std::from_chars(name.data(), name.data() + name.size(), id).ec == std::errc();
}

}  // namespace

Status EnsureAttachmentCacheDefault(const Context& ctx, AppSettingsRepository& settings) {
  auto value = settings.Get(ctx, kAttachmentCacheDaysKey);
  if (value) return {};
  // Only a missing key is filled in; other read errors are returned, and an existing value is left
  // as it is even when EvictStale would not accept it.
  if (!is(value.error(), ErrNotFound)) return Fail(value.error());
  return settings.Set(ctx, kAttachmentCacheDaysKey, std::to_string(kDefaultCacheDays));
}

AttachmentGC::AttachmentGC(MessageRepository& messages, AttachmentRepository& attachments,
                           const AppSettingsRepository& settings, AttachmentStore& store,
                           std::shared_ptr<Logger> logger)
    : messages_(messages),
      attachments_(attachments),
      settings_(settings),
      store_(store),
      logger_(std::move(logger)) {}

void AttachmentGC::Start(const Context& parent) {
  auto [ctx, cancel] = Context::WithCancel(parent);
  {
    std::lock_guard lock(mu_);
    // Stored under the lock so that Stop on another thread can cancel the loop; a Stop before this
    // point finds no cancel function and does nothing.
    cancel_ = cancel;
  }
  // Start blocks here; the loop ends at the first SleepFor that returns false.
  if (!SleepFor(ctx, kFirstDelay)) return;
  do {
    RunCycle(ctx);
  } while (SleepFor(ctx, kInterval));
}

void AttachmentGC::Stop() {
  std::lock_guard lock(mu_);
  if (cancel_) cancel_();
}

AttachmentGCResult AttachmentGC::RunCycle(const Context& ctx) {
  const auto started = std::chrono::steady_clock::now();
  logger_->Info("attachment GC: starting cycle");
  AttachmentGCResult result;
  result.orphans_removed = RemoveOrphans(ctx);
  result.stale_evicted = EvictStale(ctx);
  logger_->Info("attachment GC: cycle complete",
                {{"orphansRemoved", result.orphans_removed},
                 {"staleEvicted", result.stale_evicted},
                 {"duration", std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count()}});
  return result;
}

int AttachmentGC::RemoveOrphans(const Context& ctx) {
  std::error_code ec;
  fs::directory_iterator it(store_.BaseDir(), ec);
  if (ec) {
    // A missing base directory just means nothing is cached, so 0 is returned without a warning.
    if (ec != std::errc::no_such_file_or_directory) {
      logger_->Warn("attachment GC: read dir failed", {{"error", ec.message()}});
    }
    return 0;
  }
  int removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An iteration error or cancellation ends the scan; directories removed so far stay counted.
    if (ec || ctx.Done()) break;
    int64_t id = 0;
    if (!it->is_directory(ec) || !ParseMessageID(it->path().filename().string(), id)) continue;
    auto message = messages_.GetByID(ctx, id);
    // Only a message that is really gone loses its files, not one a busy store failed to read.
    if (message || !is(message.error(), ErrNotFound)) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (rm) {
      logger_->Warn("attachment GC: remove orphan failed", {{"error", rm.message()}});
      continue;
    }
    ++removed;
  }
  return removed;
}

int AttachmentGC::EvictStale(const Context& ctx) {
  int days = kDefaultCacheDays;
  if (auto value = settings_.Get(ctx, kAttachmentCacheDaysKey)) {
    int parsed = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), parsed);
    // The whole value must be a positive integer: "7" gives 7 days, while "7d", "0" or a failed
    // read keep 30.
    if (ec == std::errc() && end == value->data() + value->size() && parsed > 0) days = parsed;
  }
  const Timestamp cutoff = Now() - std::chrono::days(days);
  // At most kMaxEvictions messages are handled per cycle.
  auto stale = messages_.ListStaleAttachmentMessageIDs(ctx, cutoff, kMaxEvictions);
  if (!stale) {
    logger_->Warn("attachment GC: list stale failed", {{"error", stale.error()}});
    return 0;
  }
  int evicted = 0;
  for (int64_t id : *stale) {
    if (ctx.Done()) break;
    if (auto deleted = store_.DeleteForMessage(id); !deleted) {
      logger_->Warn("attachment GC: delete files failed",
                    {{"messageId", id}, {"error", deleted.error()}});
      // When the files could not be deleted their paths are kept, so the records still point at
      // files that exist.
      continue;
    }
    if (auto cleared = attachments_.ClearFilePathsForMessage(ctx, id); !cleared) {
      logger_->Warn("attachment GC: clear paths failed",
                    {{"messageId", id}, {"error", cleared.error()}});
    }
    // A failure to clear paths still counts, since the files are already gone.
    ++evicted;
  }
  return evicted;
}

}  // namespace nimbra
