// Where the program meets the desktop outside its window: new-mail notifications and their click,
// and the autostart entry.
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bridge_event_emitter.h"
#include "backend/platform/notification_service.h"
#include "backend/services/notification_manager.h"
#include "backend/services/page_notifications.h"
#include "backend/services/sync_service.h"

namespace nimbra {

void App::StartDesktopIntegration(const StartupOptions& options) {
  autostart_ = MakeAutostartService(logger_, options.autostart);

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
  std::shared_ptr<NotificationService> service;
  {
    std::lock_guard lock(mu_);
    service = notifier_;
  }
  // Clicks stop here: their handler reaches the window and the emitter, which end with App.
  if (service) service->Shutdown();
}

}  // namespace nimbra
