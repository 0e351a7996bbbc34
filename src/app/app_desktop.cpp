// Where the program meets the desktop outside its window: new-mail notifications and their click,
// and the autostart entry.
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bridge_event_emitter.h"
#include "backend/platform/notification_service.h"
#include "backend/services/event_reminder_manager.h"
#include "backend/services/notification_manager.h"
#include "backend/services/page_notifications.h"
#include "backend/services/sync_service.h"
#include "backend/services/update_manager.h"
#include "backend/version/service_settings.h"

namespace nimbra {
namespace {

class ReminderDesktopNotifier final : public ReminderNotifier {
 public:
  explicit ReminderDesktopNotifier(std::function<std::shared_ptr<NotificationService>()> service)
      : service_(std::move(service)) {}

  Status Show(const ReminderNotification& reminder) override {
    std::shared_ptr<NotificationService> service = service_();
    if (!service) return Fail("no notification service");
    DesktopNotification notification;
    notification.identifier = reminder.id;
    notification.title = reminder.title;
    notification.subtitle = reminder.subtitle;
    notification.body = reminder.body;
    nlohmann::json data = nlohmann::json::object();
    for (const auto& [key, value] : reminder.data) data[key] = value;
    notification.user_data = data.dump();
    return service->Send(notification);
  }

 private:
  const std::function<std::shared_ptr<NotificationService>()> service_;
};

}  // namespace

std::unique_ptr<ReminderNotifier> App::MakeReminderNotifier() {
  return std::make_unique<ReminderDesktopNotifier>([this] {
    std::lock_guard lock(mu_);
    return notifier_;
  });
}

void App::StartDesktopIntegration(const StartupOptions& options) {
  autostart_ = MakeAutostartService(logger_, options.autostart);
  if (api_client_) {
    UpdateManagerOptions update;
    // A development build leaves the maker's service alone; one pointed at a service of its own
    // (a test, a team's staging service) asks that one.
    update.development = IsDevelopmentBuild() && options.service_base_url.empty() &&
                         !ServiceBaseUrlFromEnvironment();
    update.public_key_pem =
        options.update_public_key.empty() ? UpdatePublicKeyPem() : options.update_public_key;
    update_manager_ = std::make_unique<UpdateManager>(
        [client = api_client_.get()](const Context& ctx, std::string_view platform,
                                     std::string_view arch, std::string_view version) {
          return client->CheckForUpdates(ctx, platform, arch, version);
        },
        *emitter_, logger_, std::move(update));
    // Ends the program for the restart without marking it as quitting by the user.
    update_manager_->SetQuitFunc([this] {
      if (DesktopApplication* app = app_.load()) app->Quit();
    });
    logger_->Info("update manager initialized");
  }

  std::shared_ptr<NotificationService> service;
  {
    std::lock_guard lock(mu_);
    service = notifier_;
  }
  if (!service) {
    auto desktop = StartDesktopNotifications(std::string(AppTitle()));
    if (desktop) {
      service = *desktop;
    } else {
      logger_->Warn("notification service startup failed", {{"error", desktop.error()}});
      // Without a notification server the page shows new mail in its own notices.
      service = std::make_shared<PageNotifications>(*emitter_);
    }
    std::lock_guard lock(mu_);
    notifier_ = service;
  }
  notification_manager_ =
      std::make_unique<NotificationManager>(service, *account_settings_repo_, logger_);
  sync_service_->SetNotificationManager(notification_manager_.get());
  manager_tasks_.RunNamed("notificationAuth", [manager = notification_manager_.get()] {
    manager->RequestAuthorization();
  });
  notification_manager_->SetupClickHandler([this](int64_t account_id) {
    ShowWindow();
    emitter_->Emit("notification:clicked", nlohmann::json{{"accountId", account_id}});
  });
}

void App::StopDesktopIntegration() {
  if (update_manager_) update_manager_->Stop();
  std::shared_ptr<NotificationService> service;
  {
    std::lock_guard lock(mu_);
    service = notifier_;
  }
  // Clicks stop here: their handler reaches the window and the emitter, which end with App.
  if (service) service->Shutdown();
}

}  // namespace nimbra
