// The desktop's notification service: what the program needs of it is a permission answer,
// showing a notification and hearing about clicks on one.
// Thread safety: implementations may be called from any thread at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/result.h"

namespace nimbra {

struct DesktopNotification {
  // A notification sent again under the same identifier replaces the one still on screen.
  std::string identifier{};
  std::string title{};
  std::string subtitle{};
  std::string body{};
  std::string category{};
  // A JSON object handed back to the click handler.
  std::string user_data{"{}"};
  // Whether the desktop plays its new-mail sound with it.
  bool sound{true};
};

// The user data of the clicked notification, or the error the desktop reported. Numbers may come
// back as floating-point values.
using NotificationClickHandler = std::function<void(const Result<nlohmann::json>& user_data)>;

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Whether the desktop lets the program notify; fails when it cannot be asked.
  virtual Result<bool> RequestAuthorization() = 0;
  virtual Status Send(const DesktopNotification& notification) = 0;
  // Replaces the handler; it runs on a thread of the service.
  virtual void SetClickHandler(NotificationClickHandler handler) = 0;
  // Stops delivering clicks and releases the desktop connection; later sends fail.
  virtual void Shutdown() = 0;
};

// The freedesktop notification service over the session bus (libnotify), with a main loop of its
// own so clicks arrive with or without a window toolkit. Fails when no notification server answers
// on the session bus.
Result<std::shared_ptr<NotificationService>> StartDesktopNotifications(const std::string& app_name);

}  // namespace nimbra
