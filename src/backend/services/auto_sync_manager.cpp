/*
 * Schedules background syncs for each enabled personal account. An account gets either an IMAP
 * IDLE watcher or a periodic timer, each running as a task in tasks_ under its own child of the
 * manager context. Start and SetupAccount register each account's cancel in accounts_cancel_.
 * Reconfigure and Remove cancel through it, and Stop cancels everything, clears ctx_ and joins the
 * tasks. Each sync start first takes a per-host slot from host_slots_, so accounts on one server
 * do not start at once. OAuth credential failures are reported to the UI, rate-limited per
 * account.
 */
#include "backend/services/auto_sync_manager.h"

#include <charconv>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/mailclient/mail_client_factory.h"
#include "backend/models/account.h"
#include "backend/repository/account_repository.h"
#include "backend/repository/account_settings_repository.h"
#include "backend/services/credential.h"
#include "backend/services/event_emitter.h"

namespace nimbra {

namespace {

constexpr int kDefaultIntervalMinutes = 15;

std::string SettingOf(const std::map<std::string, std::string>& settings, const std::string& key) {
  auto it = settings.find(key);
  // A missing key reads as empty text, which the callers treat as "use the default".
  return it == settings.end() ? std::string() : it->second;
}

// The mail host whose start slots the account's runs share.
std::string ThrottleHost(const Account& account) {
  // An IMAP account throttles on its IMAP host, and any other on its POP3 host. An empty result
  // means no throttling (see SyncWithHostThrottle).
  if (account.account_type == "imap" && account.imap_host && !account.imap_host->empty()) {
    return *account.imap_host;
  }
  return account.pop3_host.value_or("");
}

bool WantsIdle(const Account& account, const std::map<std::string, std::string>& settings) {
  // IDLE is on unless the setting is exactly "false". The host, port and security checks guarantee
  // config_fn's dereferences have values.
  return SettingOf(settings, "imap_idle") != "false" && account.account_type == "imap" &&
         account.imap_host && !account.imap_host->empty() && account.imap_port &&
         account.imap_security;
}

}  // namespace

std::optional<int> SyncIntervalMinutes(std::string_view setting) {
  if (setting == "manual") return std::nullopt;
  int minutes = 0;
  const char* end = setting.data() + setting.size();
  auto [ptr, ec] = std::from_chars(setting.data(), end, minutes);
  // Empty, non-numeric, trailing text, zero or negative all give 15, so "abc", "10m" and "0" give
  // 15, while "30" gives 30.
  if (setting.empty() || ec != std::errc() || ptr != end || minutes <= 0) {
    return kDefaultIntervalMinutes;
  }
  return minutes;
}

AutoSyncManager::AutoSyncManager(StartSyncFn start_sync, AccountRepository& accounts,
                                 AccountSettingsRepository& settings, Keychain& keychain,
                                 EventEmitter& emitter, std::shared_ptr<Logger> logger,
                                 AutoSyncTiming timing)
    : start_sync_(std::move(start_sync)),
      accounts_(accounts),
      settings_(settings),
      keychain_(keychain),
      emitter_(emitter),
      logger_(std::move(logger)),
      timing_(timing),
      tasks_(logger_) {}

AutoSyncManager::~AutoSyncManager() {
  bool started;
  {
    std::lock_guard lock(mu_);
    // Only a started manager is stopped, but JoinAll runs in either case.
    started = ctx_.has_value();
  }
  if (started) Stop();
  tasks_.JoinAll();
}

void AutoSyncManager::SetOAuthService(OAuthTokenSource* oauth) { oauth_.store(oauth); }

void AutoSyncManager::Start(const Context& ctx) {
  Context manager_ctx;
  {
    std::lock_guard lock(mu_);
    auto [child, cancel] = Context::WithCancel(ctx);
    // ctx_ being set marks the manager as running for AddAccount, SetupAccount and
    // StillWantedLocked.
    ctx_ = child;
    cancel_ = std::move(cancel);
    manager_ctx = child;
  }
  auto accounts = accounts_.ListByPurpose(manager_ctx, "personal");
  if (!accounts) {
    logger_->Error("auto-sync: failed to list accounts", {{"error", accounts.error()}});
    return;
  }
  int set_up = 0;
  for (const auto& account : *accounts) {
    if (!account.is_enabled) continue;
    // The first account is set up at once and each later one after setup_stagger. A cancel during
    // the wait ends Start without the started log.
    if (set_up > 0 && !SleepFor(manager_ctx, timing_.setup_stagger)) return;
    SetupAccount(account.id);
    ++set_up;
  }
  logger_->Info("auto-sync manager started", {{"accounts", set_up}});
}

void AutoSyncManager::Stop() {
  {
    std::lock_guard lock(mu_);
    // Account contexts are cancelled and forgotten, then the manager's. Resetting ctx_ makes later
    // Add and Setup calls no-ops.
    for (auto& [id, cancel] : accounts_cancel_) cancel();
    accounts_cancel_.clear();
    if (cancel_) cancel_();
    cancel_ = nullptr;
    ctx_.reset();
  }
  // The watchers log out and the timers wake at once on cancellation; waiting for them here
  // means none of them touches the repositories after shut-down closed the database.
  tasks_.JoinAll();
  logger_->Info("auto-sync manager stopped");
}

void AutoSyncManager::AddAccount(int64_t account_id) {
  {
    std::lock_guard lock(mu_);
    // Before Start or after Stop there is no manager context, so nothing is set up.
    if (!ctx_) return;
  }
  SetupAccount(account_id);
}

void AutoSyncManager::ReconfigureAccount(int64_t account_id) {
  {
    std::lock_guard lock(mu_);
    // The old watcher or timer is cancelled even when not running, so no stale task survives a
    // reconfigure.
    CancelAccountLocked(account_id);
    if (!ctx_) return;
  }
  SetupAccount(account_id);
}

void AutoSyncManager::RemoveAccount(int64_t account_id) {
  std::lock_guard lock(mu_);
  // Logs only when the account had a registered cancel.
  if (CancelAccountLocked(account_id)) {
    logger_->Info("auto-sync: removed account", {{"accountId", account_id}});
  }
}

bool AutoSyncManager::StillWantedLocked(const Context& account_ctx) const {
  // Stop resets ctx_ under the lock before it joins, so a task started while it is present is
  // one that Stop will join.
  return ctx_.has_value() && !account_ctx.Done();
}

bool AutoSyncManager::CancelAccountLocked(int64_t account_id) {
  auto it = accounts_cancel_.find(account_id);
  if (it == accounts_cancel_.end()) return false;
  // Cancels the account's context before forgetting it. The caller must hold mu_.
  it->second();
  accounts_cancel_.erase(it);
  return true;
}

void AutoSyncManager::SetupAccount(int64_t account_id) {
  Context account_ctx;
  {
    std::lock_guard lock(mu_);
    if (!ctx_) return;
    // The cancel is registered before the slow reads, so a Remove or Stop during setup cancels
    // account_ctx, and StillWantedLocked then refuses to start the task.
    auto [child, cancel] = Context::WithCancel(*ctx_);
    // A caller that wants the old watcher gone cancels it first (ReconfigureAccount).
    accounts_cancel_[account_id] = std::move(cancel);
    account_ctx = child;
  }

  std::map<std::string, std::string> settings;
  if (auto read = settings_.GetAll(account_ctx, account_id)) {
    settings = std::move(*read);
  } else {
    // Unreadable settings fall back to an empty map, which means IDLE if eligible, else a
    // 15-minute timer.
    logger_->Warn("auto-sync: failed to read settings",
                  {{"accountId", account_id}, {"error", read.error()}});
  }
  auto account = accounts_.GetByID(account_ctx, account_id);
  if (!account) {
    logger_->Warn("auto-sync: failed to get account",
                  {{"accountId", account_id}, {"error", account.error()}});
    return;
  }
  const std::string host = ThrottleHost(*account);
  if (WantsIdle(*account, settings)) {
    StartIdleWatcher(account_ctx, *account, host);
    return;
  }
  std::string frequency = SettingOf(settings, "sync_frequency");
  // An absent frequency becomes "15"; "manual" still reaches StartTimer, which then starts
  // nothing.
  if (frequency.empty()) frequency = "15";
  StartTimer(account_ctx, account_id, host, frequency);
}

void AutoSyncManager::StartIdleWatcher(const Context& ctx, const Account& account,
                                       const std::string& host) {
  const bool oauth_account = account.auth_method == "oauth2";
  const int64_t account_id = account.id;
  auto config_fn = [this, account, oauth_account, ctx]() -> Result<ConnectionConfig> {
    // The credential is fetched each time config_fn is called, not once at setup.
    auto credential = GetCredential(ctx, account, keychain_, oauth_.load());
    if (!credential) {
      if (oauth_account && IsOAuthTokenError(credential.error())) {
        // Only OAuth token errors on OAuth accounts are reported to the UI; other credential
        // errors are just returned.
        EmitOAuthError(account.id, "get credential: " + credential.error().Text());
      }
      return std::unexpected(credential.error());
    }
    ConnectionConfig config = MakeConnectionConfig(*account.imap_host, *account.imap_port,
                                                   *account.imap_security, account.username,
                                                   *credential);
    config.timeout = std::chrono::milliseconds(0);
    // The connection policy is applied only when a policy source is set.
    if (const ConnectionPolicySource* policy = policy_.load())
      ApplyPolicy(config, policy->PolicyFor(ctx, account, "imap"));
    return config;
  };
  auto on_change = [this, ctx, account_id, host] { SyncWithHostThrottle(ctx, account_id, host); };
  IMAPIdleWatcher::ErrorFn on_error;
  if (oauth_account) {
    // Only OAuth accounts get an error callback, and it reports only token errors.
    on_error = [this, account_id](const Error& err) {
      if (IsOAuthTokenError(err)) EmitOAuthError(account_id, "IDLE: " + err.Text());
    };
  }
  auto watcher = std::make_shared<IMAPIdleWatcher>(std::move(config_fn), std::move(on_change),
                                                   logger_, std::move(on_error), timing_.idle);
  {
    std::lock_guard lock(mu_);
    // The check and the task start happen under one lock, so Stop cannot reset ctx_ in between and
    // miss joining this task.
    if (!StillWantedLocked(ctx)) return;
    tasks_.RunNamed("idleWatcher", [this, watcher, ctx, account_id] {
      watcher->Start(ctx);
      logger_->Debug("auto-sync: IDLE watcher stopped", {{"accountId", account_id}});
    });
  }
  logger_->Info("auto-sync: IDLE watcher started (periodic sync disabled)",
                {{"accountId", account_id}, {"host", host}});
}

void AutoSyncManager::StartTimer(const Context& ctx, int64_t account_id, const std::string& host,
                                 std::string_view frequency) {
  auto minutes = SyncIntervalMinutes(frequency);
  if (!minutes) return;  // "manual": the user syncs by hand
  // timing_.minute scales the interval, so "30" gives 30 of those units.
  const auto interval = timing_.minute * *minutes;
  {
    std::lock_guard lock(mu_);
    if (!StillWantedLocked(ctx)) return;
    tasks_.RunNamed("periodicSync", [this, ctx, account_id, host, interval] {
      PeriodicLoop(ctx, account_id, host, interval);
      logger_->Debug("auto-sync: periodic timer stopped", {{"accountId", account_id}});
    });
  }
  logger_->Info("auto-sync: periodic timer started",
                {{"accountId", account_id}, {"interval", *minutes}});
}

void AutoSyncManager::PeriodicLoop(const Context& ctx, int64_t account_id, const std::string& host,
                                   std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  // The first sync runs at once, and the next is due one interval after the loop began.
  auto next_tick = Clock::now() + interval;
  SyncWithHostThrottle(ctx, account_id, host);
  while (!ctx.Done()) {
    // Ticks that passed while a start waited for its slot are dropped, not caught up.
    const auto now = Clock::now();
    while (next_tick <= now) next_tick += interval;
    if (!SleepFor(ctx, next_tick - now)) return;
    next_tick += interval;
    SyncWithHostThrottle(ctx, account_id, host);
  }
}

void AutoSyncManager::SyncWithHostThrottle(const Context& ctx, int64_t account_id,
                                           const std::string& host) {
  // An empty host skips throttling with an empty lease. Otherwise Acquire waits for a slot and
  // returns an empty lease if ctx is cancelled.
  HostSlots::Lease slot = host.empty() ? HostSlots::Lease() : host_slots_.Acquire(ctx, host);
  if (!host.empty() && !slot) return;  // cancelled while waiting
  // The slot covers the start and the run's login, the burst a provider sees; the run hands it
  // back through the callback (or drops it, which frees the slot too).
  // Shared, so that whichever copy of the callback runs frees it for all of them.
  auto held = std::make_shared<std::optional<HostSlots::Lease>>(std::move(slot));
  auto release = [held] { held->reset(); };
  if (auto started = start_sync_(ctx, account_id, std::move(release)); !started) {
    // A refused start, such as one already running, is logged at debug level only.
    logger_->Debug("sync skipped", {{"accountId", account_id}, {"error", started.error()}});
  }
}

void AutoSyncManager::EmitOAuthError(int64_t account_id, const std::string& detail) {
  {
    std::lock_guard lock(oauth_err_mu_);
    const auto now = std::chrono::steady_clock::now();
    auto it = oauth_err_last_.find(account_id);
    // Example: with a 5-minute gap, an error 2 minutes after the last report for this account is
    // dropped, and one 6 minutes after is sent.
    if (it != oauth_err_last_.end() && now - it->second < timing_.oauth_report_gap) return;
    oauth_err_last_[account_id] = now;
  }
  // The emit happens outside oauth_err_mu_, after the timestamp is recorded.
  emitter_.Emit("sync:progress", {{"accountId", account_id},
                                  {"status", "error"},
                                  {"currentCount", 0},
                                  {"totalCount", 0},
                                  {"message", "Sync failed"},
                                  {"errorDetail", detail},
                                  {"errorType", "oauth_expired"}});
}

}  // namespace nimbra
