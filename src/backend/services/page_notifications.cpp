/*
 * Turns each desktop notification into a "notification:shown" event for the page, passing
 * identifier, title and body through and handing user_data over as parsed JSON.
 */
#include "backend/services/page_notifications.h"

#include <nlohmann/json.hpp>

#include "backend/services/event_emitter.h"

namespace nimbra {

Status PageNotifications::Send(const DesktopNotification& notification) {
  auto user_data = nlohmann::json::parse(notification.user_data, nullptr, false);
  // Parsing runs without exceptions, so text that is not valid JSON becomes an empty object
  // instead of failing the send.
  if (user_data.is_discarded()) user_data = nlohmann::json::object();
  emitter_.Emit("notification:shown", nlohmann::json{{"identifier", notification.identifier},
                                                     {"title", notification.title},
                                                     {"body", notification.body},
                                                     {"userData", std::move(user_data)}});
  return {};
}

}  // namespace nimbra
