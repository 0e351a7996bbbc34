// Notifications for a desktop that has no notification server (or no desktop at all, as under
// `serve`): each one goes to the page as the event "notification:shown" {identifier, title, body,
// userData}, and the page shows it in its own notice area and handles the click itself.
// Thread safety: may be called from any thread.
#pragma once

#include "backend/platform/notification_service.h"

namespace nimbra {

class EventEmitter;

class PageNotifications final : public NotificationService {
 public:
  explicit PageNotifications(EventEmitter& emitter) : emitter_(emitter) {}

  // The page is always there to be told.
  Result<bool> RequestAuthorization() override { return true; }
  Status Send(const DesktopNotification& notification) override;
  // The page acts on its own notices; nothing comes back here.
  void SetClickHandler(NotificationClickHandler /*handler*/) override {}
  void Shutdown() override {}

 private:
  EventEmitter& emitter_;
};

}  // namespace nimbra
