// Keeps every personal account in step without the user asking: an IMAP account is watched with
// IDLE on its inbox (a change starts a sync run), any other account, or one whose user switched
// IDLE off, is synchronised on a timer of its chosen interval. Sync starts per mail host are
// limited so that many accounts at one provider do not log in all at once, and OAuth failures
// found in the background reach the user at most once per account every few minutes.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/core/safe_task.h"
#include "backend/mailclient/imap_idle_watcher.h"
#include "backend/mailclient/transport_policy.h"
#include "backend/services/host_slots.h"

namespace nimbra {

class AccountRepository;
class AccountSettingsRepository;
class EventEmitter;
class Keychain;
class OAuthTokenSource;
struct Account;

struct AutoSyncTiming {
  std::chrono::milliseconds setup_stagger{std::chrono::seconds(2)};  // between accounts at Start
  std::chrono::milliseconds minute{std::chrono::minutes(1)};  // unit of "sync_frequency"
  std::chrono::milliseconds oauth_report_gap{std::chrono::minutes(5)};
  IdleWatcherTiming idle{};
};

// The timer interval in minutes that a "sync_frequency" setting asks for; nullopt for "manual".
// Empty, non-numeric and non-positive values mean 15.
std::optional<int> SyncIntervalMinutes(std::string_view setting);

class AutoSyncManager {
 public:
  // Starts one sync run of the account and returns at once (SyncService::SyncAccount); a refusal
  // such as a run already in progress comes back as the error. The run calls `logged_in` once
  // its login is over (a refused start drops it uncalled): the host's slot is held until then.
  using StartSyncFn =
      std::function<Status(const Context&, int64_t account_id, std::function<void()> logged_in)>;

  // The repositories, keychain and emitter are owned by App and outlive this.
  AutoSyncManager(StartSyncFn start_sync, AccountRepository& accounts,
                  AccountSettingsRepository& settings, Keychain& keychain, EventEmitter& emitter,
                  std::shared_ptr<Logger> logger, AutoSyncTiming timing = {});
  AutoSyncManager(const AutoSyncManager&) = delete;
  AutoSyncManager& operator=(const AutoSyncManager&) = delete;
  // Stops and waits for every watcher and timer task.
  ~AutoSyncManager();

  // Not owned; may be null.
  void SetOAuthService(OAuthTokenSource* oauth);
  // The accounts' TLS requirement and trusted certificates for the IDLE connections; null keeps
  // TLS required and ordinary verification.
  void SetConnectionPolicy(const ConnectionPolicySource* policy) { policy_.store(policy); }

  // Sets up every enabled personal account, one every setup_stagger; returns when done or when
  // ctx ends. Watchers and timers run until Stop or ctx ends.
  void Start(const Context& ctx);
  // Cancels everything and waits for the watcher and timer tasks to end. Until the next Start,
  // AddAccount and ReconfigureAccount do nothing.
  void Stop();
  void AddAccount(int64_t account_id);
  // Replaces the account's watcher or timer after a change of its settings.
  void ReconfigureAccount(int64_t account_id);
  void RemoveAccount(int64_t account_id);

 private:
  void SetupAccount(int64_t account_id);
  void StartIdleWatcher(const Context& ctx, const Account& account, const std::string& host);
  void StartTimer(const Context& ctx, int64_t account_id, const std::string& host,
                  std::string_view frequency);
  void PeriodicLoop(const Context& ctx, int64_t account_id, const std::string& host,
                    std::chrono::milliseconds interval);
  void SyncWithHostThrottle(const Context& ctx, int64_t account_id, const std::string& host);
  void EmitOAuthError(int64_t account_id, const std::string& detail);
  // Whether a watcher or timer for this account context may still start. REQUIRES: mu_ held.
  bool StillWantedLocked(const Context& account_ctx) const;
  // Cancels and forgets the account's entry. REQUIRES: mu_ held.
  bool CancelAccountLocked(int64_t account_id);

  const StartSyncFn start_sync_;
  AccountRepository& accounts_;
  AccountSettingsRepository& settings_;
  Keychain& keychain_;
  EventEmitter& emitter_;
  const std::shared_ptr<Logger> logger_;
  const AutoSyncTiming timing_;
  std::atomic<OAuthTokenSource*> oauth_{nullptr};
  std::atomic<const ConnectionPolicySource*> policy_{nullptr};
  HostSlots host_slots_{2};

  std::mutex mu_;
  // Guarded by mu_. ctx_ is present while started.
  std::optional<Context> ctx_;
  std::function<void()> cancel_;
  std::map<int64_t, std::function<void()>> accounts_cancel_;

  std::mutex oauth_err_mu_;
  // Guarded by oauth_err_mu_.
  std::map<int64_t, std::chrono::steady_clock::time_point> oauth_err_last_;

  // Last member: destroyed (joined) first, while everything the tasks use still exists.
  TaskGroup tasks_;
};

}  // namespace nimbra
