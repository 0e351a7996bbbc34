// Keeps the attachment cache bounded: removes the directories of messages that no longer exist
// and evicts the cached files of messages whose cache period ("attachment_cache_days", default
// 30) has run out. Evicted records stay; their files are fetched again on demand.
// Thread safety: Start runs in the caller's task; Stop may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"

namespace nimbra {

class AppSettingsRepository;
class AttachmentRepository;
class AttachmentStore;
class MessageRepository;

inline constexpr const char* kAttachmentCacheDaysKey = "attachment_cache_days";

// Writes "30" for "attachment_cache_days" when the key is absent.
Status EnsureAttachmentCacheDefault(const Context& ctx, AppSettingsRepository& settings);

struct AttachmentGCResult {
  int orphans_removed = 0;
  int stale_evicted = 0;
};

class AttachmentGC {
 public:
  static constexpr std::chrono::seconds kFirstDelay{300};
  static constexpr std::chrono::seconds kInterval{21600};
  static constexpr int kMaxEvictions = 200;

  // References are owned by App and outlive this.
  AttachmentGC(MessageRepository& messages, AttachmentRepository& attachments,
               const AppSettingsRepository& settings, AttachmentStore& store,
               std::shared_ptr<Logger> logger);

  // Waits kFirstDelay, runs a cycle, then one per kInterval until ctx or Stop cancels.
  void Start(const Context& ctx);
  void Stop();
  // One collection; never fails (every problem is logged).
  AttachmentGCResult RunCycle(const Context& ctx);

 private:
  int RemoveOrphans(const Context& ctx);
  int EvictStale(const Context& ctx);

  MessageRepository& messages_;
  AttachmentRepository& attachments_;
  const AppSettingsRepository& settings_;
  AttachmentStore& store_;
  const std::shared_ptr<Logger> logger_;

  std::mutex mu_;
  // Guarded by mu_.
  std::function<void()> cancel_;
};

}  // namespace nimbra
