/*
 * Owns every backend component of the application and wires them together. The constructor
 * registers the callable methods, and ServiceStartup opens and migrates the database, then builds
 * repositories, services and managers in a fixed order, each taking references to those built
 * before it. When asked, startup also launches the background managers as named tasks under one
 * cancellable context. ServiceShutdown cancels and joins those tasks, stops the components in a
 * fixed order and closes the database last. A mutex guards the contexts, notifier, window state
 * and data directory, which setters and task launchers may touch from other threads; the host
 * application and window pointers are stored atomically instead.
 */
#include "app/app.h"

#include <utility>

#include "app/bridge_event_emitter.h"
#include "backend/database/data_dir.h"
#include "backend/database/database.h"
#include "backend/mailclient/mail_client_factory.h"
#include "backend/mailclient/smtp_client.h"
#include "backend/migrations/migrator.h"
#include "backend/platform/dns_resolver.h"
#include "backend/platform/keychain.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_account_settings_repository.h"
#include "backend/repository/sql/sql_app_settings_repository.h"
#include "backend/repository/sql/sql_attachment_repository.h"
#include "backend/repository/sql/sql_board_repository.h"
#include "backend/repository/sql/sql_calendar_repository.h"
#include "backend/repository/sql/sql_card_label_repository.h"
#include "backend/repository/sql/sql_card_repository.h"
#include "backend/repository/sql/sql_category_filter_repository.h"
#include "backend/repository/sql/sql_event_repository.h"
#include "backend/repository/sql/sql_filter_rule_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_inbox_split_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/repository/sql/sql_pending_change_repository.h"
#include "backend/repository/sql/sql_recurring_task_repository.h"
#include "backend/repository/sql/sql_retention_repository.h"
#include "backend/repository/sql/sql_sender_override_repository.h"
#include "backend/services/account_connection_policy.h"
#include "backend/services/account_service.h"
#include "backend/services/account_settings_service.h"
#include "backend/services/ai_assistant.h"
#include "backend/services/attachment_gc.h"
#include "backend/services/attachment_store.h"
#include "backend/services/auto_delete_manager.h"
#include "backend/services/auto_sync_manager.h"
#include "backend/services/body_prefetcher.h"
#include "backend/services/calendar_service.h"
#include "backend/services/card_archive_manager.h"
#include "backend/services/connection_service.h"
#include "backend/services/event_reminder_manager.h"
#include "backend/services/filter_service.h"
#include "backend/services/follow_up_manager.h"
#include "backend/services/hosting_panel.h"
#include "backend/services/inbox_split_service.h"
#include "backend/services/message_access_service.h"
#include "backend/services/message_action_service.h"
#include "backend/services/message_classifier.h"
#include "backend/services/nimbra_api_client.h"
#include "backend/services/notification_manager.h"
#include "backend/services/oauth_service.h"
#include "backend/services/pending_changes.h"
#include "backend/services/planner_service.h"
#include "backend/services/provider_detection.h"
#include "backend/services/recurring_task_manager.h"
#include "backend/services/scheduled_send_manager.h"
#include "backend/services/security_analyzer.h"
#include "backend/services/send_service.h"
#include "backend/services/sender_cleanup.h"
#include "backend/services/snooze_manager.h"
#include "backend/services/sync_service.h"
#include "backend/services/ticket_presence.h"
#include "backend/services/ticket_service.h"
#include "backend/services/ticket_team_tokens.h"
#include "backend/services/update_manager.h"
#include "backend/version/service_settings.h"

namespace nimbra {

App::App(std::shared_ptr<Logger> logger, WindowState state, std::string data_dir,
         std::shared_ptr<NotificationService> notifier)
    : logger_(std::move(logger)),
      // Built before start-up, unlike the other components, so that an application set by the
      // host at any time reaches every service that emits.
      emitter_(std::make_unique<BridgeEventEmitter>()),
      window_state_(state),
      data_dir_(std::move(data_dir)),
      notifier_(std::move(notifier)) {
  // Registration needs only the object itself; the components the methods use are created later by
  // ServiceStartup.
  RegisterMethods();
}

App::~App() = default;

// The pointer is stored atomically and handed to the emitter, so every service built later emits
// into this application.
void App::SetApp(DesktopApplication* app) {
  app_.store(app);
  emitter_->SetApplication(app);
}

void App::SetWindow(DesktopWindow* window) { window_.store(window); }

// Guarded by mu_, like the window state and data directory below, so a setter may run while other
// threads read them.
void App::SetNotifier(std::shared_ptr<NotificationService> notifier) {
  std::lock_guard lock(mu_);
  notifier_ = std::move(notifier);
}

void App::SetWindowState(WindowState state, std::string data_dir) {
  std::lock_guard lock(mu_);
  window_state_ = state;
  data_dir_ = std::move(data_dir);
}

// Copies the managers' context under the lock and returns without doing anything when the
// background managers were never started, or when startup did not reach the provider detector.
// Running on manager_tasks_ means shutdown cancels the detection and waits for it.
void App::StartHostingPanelDetection(int64_t account_id, const std::string& email) {
  std::optional<Context> ctx;
  {
    std::lock_guard lock(mu_);
    ctx = managers_ctx_;
  }
  if (!ctx || !provider_detector_) return;
  manager_tasks_.RunNamed("hostingPanelDetection", [this, ctx = *ctx, account_id, email] {
    RunHostingPanelDetection(ctx, *account_service_, *provider_detector_, account_id, email,
                             *logger_);
  });
}

// Returns a copy taken under the lock, so callers never see a context half-replaced by
// ServiceStartup.
Context App::AppContext() const {
  std::lock_guard lock(mu_);
  return ctx_;
}

// Opens the database file and migrates it. On a migration failure the handle is closed and db_
// stays unset, so db_ holds only a fully migrated database.
Status App::OpenDatabase(const std::filesystem::path& path) {
  auto db = Database::Open(path, *logger_);
  if (!db) return FailWrap("open database", db.error());
  if (auto migrated = RunMigrations(**db, *logger_); !migrated) {
    (*db)->Close();
    return FailWrap("run migrations", migrated.error());
  }
  db_ = std::move(*db);
  return {};
}

Status App::ServiceStartup(const Context& ctx, const StartupOptions& options) {
  {
    std::lock_guard lock(mu_);
    // Stored before anything can fail, so AppContext returns this context even when startup stops
    // early.
    ctx_ = ctx;
  }
  logger_->Info("application started");

  std::filesystem::path data_dir = options.data_dir;
  // An empty data_dir falls back to the platform's data directory; if that lookup fails, startup
  // ends before any component exists.
  if (data_dir.empty()) {
    auto found = AppDataDir();
    if (!found) {
      logger_->Error("get data dir failed", {{"error", found.error()}});
      return FailWrap("get data dir", found.error());
    }
    data_dir = *found;
  }

  std::filesystem::path db_path = options.database_path;
  // An empty database_path places the file in the data directory, for example under the found
  // directory with kDatabaseFileName.
  if (db_path.empty()) db_path = data_dir / kDatabaseFileName;
  if (auto opened = OpenDatabase(db_path); !opened) {
    logger_->Error("database initialization failed", {{"error", opened.error()}});
    return FailWrap("database init", opened.error());
  }

  // The components are built in this order; each later one may take the earlier ones. Those
  // whose classes are not built yet are skipped and their methods answer their group's error.
  account_repo_ = std::make_unique<SqlAccountRepository>(*db_, logger_);
  folder_repo_ = std::make_unique<SqlFolderRepository>(*db_, logger_);
  message_repo_ = std::make_unique<SqlMessageRepository>(*db_, logger_);
  attachment_repo_ = std::make_unique<SqlAttachmentRepository>(*db_, logger_);
  // A keychain passed in the options takes the place of the operating system's keychain.
  keychain_ = options.keychain ? options.keychain : std::make_shared<OSKeychain>(logger_);
  mail_client_factory_ = std::make_unique<DefaultMailClientFactory>();
  smtp_sender_factory_ = std::make_unique<DefaultSMTPSenderFactory>();
  classifier_ = std::make_unique<MessageClassifier>();
  attachment_store_ = std::make_unique<AttachmentStore>(data_dir / "attachments");
  account_settings_repo_ = std::make_unique<SqlAccountSettingsRepository>(*db_, logger_);
  // Every connection of an account follows its TLS requirement and trusted certificates.
  connection_policy_ = std::make_unique<AccountConnectionPolicy>(*account_settings_repo_);
  // The factories were created as their default classes just above, so these downcasts match the
  // real objects. The policy object must exist before any client is made.
  static_cast<DefaultMailClientFactory&>(*mail_client_factory_)
      .SetPolicySource(connection_policy_.get());
  static_cast<DefaultSMTPSenderFactory&>(*smtp_sender_factory_)
      .SetPolicySource(connection_policy_.get());
  filter_rule_repo_ = std::make_unique<SqlFilterRuleRepository>(*db_, logger_);
  oauth_service_ = std::make_unique<OAuthService>(*keychain_, logger_);
  account_service_ = std::make_unique<AccountService>(*account_repo_, *keychain_, logger_);
  account_service_->SetOAuthService(oauth_service_.get());
  connection_service_ = std::make_unique<ConnectionService>(*account_repo_, *keychain_,
                                                            connection_policy_.get(), logger_);
  connection_service_->SetOAuthService(oauth_service_.get());
  // One resolver, configured from options.dns_servers, is shared by provider detection and the
  // security analyzer.
  dns_resolver_ = std::make_unique<DnsResolver>(options.dns_servers);
  provider_detector_ =
      std::make_unique<ProviderDetector>(*dns_resolver_, GoogleAvailableInThisBuild());
  filter_service_ =
      std::make_unique<FilterService>(*filter_rule_repo_, *message_repo_, *folder_repo_, logger_);
  board_repo_ = std::make_unique<SqlBoardRepository>(*db_);
  board_column_repo_ = std::make_unique<SqlBoardColumnRepository>(*db_);
  card_repo_ = std::make_unique<SqlCardRepository>(*db_);
  card_label_repo_ = std::make_unique<SqlCardLabelRepository>(*db_);
  checklist_repo_ = std::make_unique<SqlChecklistRepository>(*db_);
  inbox_split_repo_ = std::make_unique<SqlInboxSplitRepository>(*db_, logger_);
  sender_override_repo_ = std::make_unique<SqlSenderOverrideRepository>(*db_, logger_);
  category_filter_repo_ = std::make_unique<SqlCategoryFilterRepository>(*db_, logger_);
  app_settings_repo_ = std::make_unique<SqlAppSettingsRepository>(*db_, logger_);
  inbox_split_service_ = std::make_unique<InboxSplitService>(
      *inbox_split_repo_, *message_repo_, *sender_override_repo_, *category_filter_repo_, logger_);
  // The sync service gets its optional collaborators through setters after construction; each of
  // those must be built before its setter is called.
  sync_service_ = std::make_unique<SyncService>(*account_repo_, *folder_repo_, *message_repo_,
                                                *attachment_repo_, *keychain_,
                                                *mail_client_factory_, logger_, *emitter_);
  sync_service_->SetMessageClassifier(classifier_.get());
  sync_service_->SetFilterService(filter_service_.get());
  sync_service_->SetInboxSplitService(inbox_split_service_.get());
  pending_change_repo_ = std::make_unique<SqlPendingChangeRepository>(*db_, logger_);
  pending_changes_ = std::make_unique<PendingChangeService>(
      *account_repo_, *pending_change_repo_, *keychain_, *mail_client_factory_, logger_);
  sync_service_->SetPendingChanges(pending_changes_.get());
  message_access_ = std::make_unique<MessageAccessService>(
      *account_repo_, *folder_repo_, *message_repo_, *attachment_repo_, *attachment_store_,
      *keychain_, *mail_client_factory_, logger_);
  message_access_->SetMessageClassifier(classifier_.get());
  message_access_->SetInboxSplitService(inbox_split_service_.get());
  message_access_->SetAccountSettings(account_settings_repo_.get());
  sync_service_->SetAccountSettings(account_settings_repo_.get());
  message_actions_ = std::make_unique<MessageActionService>(*account_repo_, *folder_repo_,
                                                            *message_repo_, *message_access_,
                                                            *pending_changes_, *emitter_, logger_);
  send_service_ = std::make_unique<SendService>(*account_repo_, *folder_repo_, *message_repo_,
                                                *attachment_repo_, *keychain_,
                                                *smtp_sender_factory_, *emitter_, logger_);
  send_service_->SetPendingChanges(pending_changes_.get());
  send_service_->SetAttachmentSource(message_access_.get(), attachment_store_.get());
  account_settings_service_ =
      std::make_unique<AccountSettingsService>(*account_settings_repo_, logger_);
  sender_cleanup_ = std::make_unique<SenderCleanupService>(
      *account_repo_, *folder_repo_, *message_repo_, *message_access_, *message_actions_,
      *pending_changes_, *emitter_, logger_);
  recurring_task_repo_ = std::make_unique<SqlRecurringTaskRepository>(*db_);
  {
    // A clock from the options overrides the system time. Each block picks it the same way, so the
    // planner, card archive and recurring tasks share one time source.
    TimeSource clock = options.clock ? options.clock : TimeSource(Now);
    planner_ = std::make_unique<PlannerService>(
        PlannerRepositories{*board_repo_, *board_column_repo_, *card_repo_, *card_label_repo_,
                            *checklist_repo_, *message_repo_, *app_settings_repo_,
                            *recurring_task_repo_},
        message_actions_.get(), logger_, clock);
    card_archive_ = std::make_unique<CardArchiveManager>(
        *board_repo_, *board_column_repo_, *card_repo_, *app_settings_repo_, logger_, clock);
    recurring_tasks_ =
        std::make_unique<RecurringTaskManager>(*recurring_task_repo_, *card_repo_, logger_, clock);
  }
  calendar_repo_ = std::make_unique<SqlCalendarRepository>(*db_);
  event_repo_ = std::make_unique<SqlEventRepository>(*db_);
  {
    TimeSource clock = options.clock ? options.clock : TimeSource(Now);
    calendar_ = std::make_unique<CalendarService>(
        *calendar_repo_, *event_repo_, account_repo_.get(),
        [send = send_service_.get()](const Context& send_ctx, const SendMessageRequest& request) {
          return send->SendMessage(send_ctx, request);
        },
        logger_, clock);
    reminder_notifier_ = MakeReminderNotifier();
    event_reminders_ = std::make_unique<EventReminderManager>(
        *event_repo_, calendar_.get(), reminder_notifier_.get(), emitter_.get(), logger_, clock);
  }
  security_analyzer_ = std::make_unique<SecurityAnalyzer>(logger_, *dns_resolver_);
  // The auto-sync manager gets a callable that runs SyncAccount instead of the sync service
  // itself. The callback passed in is forwarded unchanged.
  auto_sync_ = std::make_unique<AutoSyncManager>(
      [sync = sync_service_.get()](const Context& run_ctx, int64_t account_id,
                                   std::function<void()> logged_in) {
        return sync->SyncAccount(run_ctx, account_id, std::move(logged_in));
      },
      *account_repo_, *account_settings_repo_, *keychain_, *emitter_, logger_);
  auto_sync_->SetConnectionPolicy(connection_policy_.get());
  // Every component that connects for an OAuth account gets its tokens from one service.
  auto_sync_->SetOAuthService(oauth_service_.get());
  sync_service_->SetOAuthService(oauth_service_.get());
  message_access_->SetOAuthService(oauth_service_.get());
  pending_changes_->SetOAuthService(oauth_service_.get());
  send_service_->SetOAuthService(oauth_service_.get());
  scheduled_send_ =
      std::make_unique<ScheduledSendManager>(*send_service_, *message_repo_, *emitter_, logger_);
  {
    TimeSource clock = options.clock ? options.clock : TimeSource(Now);
    retention_repo_ = std::make_unique<SqlRetentionRepository>(*db_, logger_);
    auto_delete_ = std::make_unique<AutoDeleteManager>(
        *account_repo_, *account_settings_repo_, *folder_repo_, *message_repo_, *retention_repo_,
        *keychain_, *mail_client_factory_, logger_, clock);
    snooze_ = std::make_unique<SnoozeManager>(*message_repo_, *emitter_, logger_, clock);
    follow_up_ = std::make_unique<FollowUpManager>(*message_repo_, *emitter_, logger_, clock);
  }
  attachment_gc_ = std::make_unique<AttachmentGC>(*message_repo_, *attachment_repo_,
                                                  *app_settings_repo_, *attachment_store_, logger_);
  body_prefetcher_ = std::make_unique<BodyPrefetcher>(*account_repo_, *folder_repo_, *message_repo_,
                                                      *message_access_, *keychain_,
                                                      *mail_client_factory_, *emitter_, logger_);
  sync_service_->SetBodyPrefetcher(body_prefetcher_.get());
  auto_delete_->SetOAuthService(oauth_service_.get());
  body_prefetcher_->SetOAuthService(oauth_service_.get());
  // A failure here is only logged, and startup continues without the default.
  if (auto ensured = EnsureAttachmentCacheDefault(ctx, *app_settings_repo_); !ensured) {
    logger_->Warn("failed to ensure attachment cache default", {{"error", ensured.error()}});
  }
  {
    // The secret from the options wins over the built-in one. When both are empty, no API client
    // or ticket component is built and those pointers stay null.
    const std::string secret =
        options.service_api_secret.empty() ? ServiceApiSecret() : options.service_api_secret;
    if (!secret.empty()) {
      const std::string base_url =
          options.service_base_url.empty() ? ServiceBaseUrl() : options.service_base_url;
      api_client_ = std::make_unique<NimbraAPIClient>(*keychain_, secret, ServiceKeySalt(),
                                                      base_url, logger_);
      logger_->Info("NimbraMail API client initialized", {{"baseURL", base_url}});
      team_tokens_ = std::make_unique<KeychainTeamTokens>(*keychain_);
      ticket_service_ = std::make_unique<TicketService>(*api_client_, *team_tokens_, logger_);
      ticket_heartbeat_ = std::make_unique<TicketHeartbeatManager>(*ticket_service_, logger_);
      ticket_activity_ = std::make_unique<TicketActivityStream>(*ticket_service_, logger_);
      // FIXME: TicketSyncBridge (shared-inbox mail) is built here.
      logger_->Info("ticket service initialized");
    }
    // Without the client every AI method answers its own "not available" message.
    ai_assistant_ = std::make_unique<AIAssistant>(api_client_.get(), message_repo_.get(),
                                                  *account_repo_, *account_settings_repo_, logger_);
  }
  // The update manager, desktop notifications with their click handler, and autostart.
  StartDesktopIntegration(options);

  logger_->Info("all services initialized");

  // Background managers run only when the options ask for them; otherwise cancel_managers_ and
  // managers_ctx_ stay empty.
  if (options.start_background_managers) {
    auto [managers_ctx, cancel] = Context::WithCancel(ctx);
    cancel_managers_ = std::move(cancel);
    {
      std::lock_guard lock(mu_);
      // Published under the lock before any task starts, so StartHostingPanelDetection can already
      // use it.
      managers_ctx_ = managers_ctx;
    }
    manager_tasks_.RunNamed("autoSyncManager",
                            [this, managers_ctx] { auto_sync_->Start(managers_ctx); });
    manager_tasks_.RunNamed("autoDeleteManager",
                            [this, managers_ctx] { auto_delete_->Start(managers_ctx); });
    manager_tasks_.RunNamed("cardArchiveManager",
                            [this, managers_ctx] { card_archive_->Start(managers_ctx); });
    manager_tasks_.RunNamed("recurringTaskManager",
                            [this, managers_ctx] { recurring_tasks_->Start(managers_ctx); });
    manager_tasks_.RunNamed("attachmentGC",
                            [this, managers_ctx] { attachment_gc_->Start(managers_ctx); });
    manager_tasks_.RunNamed("snoozeManager",
                            [this, managers_ctx] { snooze_->Start(managers_ctx); });
    manager_tasks_.RunNamed("followUpManager",
                            [this, managers_ctx] { follow_up_->Start(managers_ctx); });
    manager_tasks_.RunNamed("pendingChanges",
                            [this, managers_ctx] { pending_changes_->Start(managers_ctx); });
    manager_tasks_.RunNamed("scheduledSendManager",
                            [this, managers_ctx] { scheduled_send_->Start(managers_ctx); });
    // The update manager is started only if it was built.
    if (update_manager_) {
      manager_tasks_.RunNamed("updateManager",
                              [this, managers_ctx] { update_manager_->Start(managers_ctx); });
    }
    manager_tasks_.RunNamed("eventReminderManager",
                            [this, managers_ctx] { event_reminders_->Start(managers_ctx); });
    // FIXME: "ticketSyncBridge" starts here once the shared-inbox bridge exists.
    manager_tasks_.RunNamed("hostingPanelDetection", [this, managers_ctx] {
      // Runs once at startup for accounts whose hosting panel detection is still pending.
      DetectPendingHostingPanels(managers_ctx, *account_service_, *provider_detector_, *logger_);
    });
  }
  return {};
}

void App::ServiceShutdown() {
  // The notification service first, so that no click reaches a component on its way out.
  StopDesktopIntegration();
  // Cancels the shared context that every background task runs under; nothing happens if managers
  // were never started.
  if (cancel_managers_) cancel_managers_();
  // Waits for every named task to return, so no task still uses a component stopped below.
  manager_tasks_.CloseAndJoin();
  // The managers in their fixed order (those not built yet are absent).
  if (ticket_activity_) {
    ticket_activity_->Shutdown();
    logger_->Info("ticket activity stream stopped");
  }
  if (ticket_heartbeat_) {
    // A context of its own: the app's may already be cancelled, and "left" should still go out.
    ticket_heartbeat_->Shutdown(Context());
    logger_->Info("ticket heartbeat manager stopped");
  }
  if (recurring_tasks_) {
    recurring_tasks_->Stop();
    logger_->Info("recurring task manager stopped");
  }
  if (card_archive_) {
    card_archive_->Stop();
    logger_->Info("card archive manager stopped");
  }
  if (snooze_) {
    snooze_->Stop();
    logger_->Info("snooze manager stopped");
  }
  if (follow_up_) {
    follow_up_->Stop();
    logger_->Info("follow-up manager stopped");
  }
  // Stopped without a log line.
  if (scheduled_send_) scheduled_send_->Stop();
  if (auto_delete_) {
    auto_delete_->Stop();
    logger_->Info("auto-delete manager stopped");
  }
  if (body_prefetcher_) {
    body_prefetcher_->Stop();
    logger_->Info("body prefetcher stopped");
  }
  // Stopped without a log line.
  if (attachment_gc_) attachment_gc_->Stop();
  if (auto_sync_) auto_sync_->Stop();  // logs "auto-sync manager stopped"
  if (sync_service_) {
    // Refuses new runs too: nothing may start a run against the database closed below.
    sync_service_->Shutdown();
    logger_->Info("active syncs stopped");
  }
  if (pending_changes_) {
    // A push cut short stays stored and is replayed by the next run's sync.
    pending_changes_->Stop();
    // After Stop, waits until no push is still running before the database closes.
    pending_changes_->WaitIdle();
  }
  // The database is closed last, after every component that uses it has stopped.
  if (db_) {
    db_->Close();
    logger_->Info("database closed");
  }
  logger_->Info("application shutting down");
}

}  // namespace nimbra
