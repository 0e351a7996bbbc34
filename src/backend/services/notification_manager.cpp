/*
 * Turns one account's new-mail report into at most one desktop notification, and turns a click on
 * such a notification back into that account's id. NotifyNewMessages reads the account's settings
 * from the repository on every call. The enabled and scope settings decide whether anything is
 * shown, and whether the count, sender and subject come from all folders or only the inbox; the
 * result then goes to the platform service. Failures at any step are logged and dropped. The
 * permission answer is kept under mu_ for Authorized, and sending never consults it.
 */
#include "backend/services/notification_manager.h"

#include <cmath>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/platform/notification_service.h"
#include "backend/repository/account_settings_repository.h"

namespace nimbra {
namespace {

constexpr const char* kEnabledKey = "notifications_enabled";
constexpr const char* kScopeKey = "notifications_scope";
constexpr const char* kSoundKey = "notifications_sound";

// A missing key gives the empty string, which every caller treats as its default: notifications
// on, inbox scope, sound on.
std::string NotificationSetting(const std::map<std::string, std::string>& settings,
                                const char* key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

// With exactly one message the body is sender and subject, with placeholders for empty ones, e.g.
// "Ann: Lunch". With 3 it is "3 new messages", and sender and subject are ignored.
std::string NotificationBody(int count, const std::string& sender, const std::string& subject) {
  if (count == 1) {
    return fmt::format("{}: {}", sender.empty() ? "Unknown" : sender,
                       subject.empty() ? "(no subject)" : subject);
  }
  return fmt::format("{} new messages", count);
}

}  // namespace

NotificationManager::NotificationManager(std::shared_ptr<NotificationService> service,
                                         const AccountSettingsRepository& settings,
                                         std::shared_ptr<Logger> logger)
    : service_(std::move(service)), settings_(settings), logger_(std::move(logger)) {}

// A failed request leaves the previously recorded answer unchanged.
void NotificationManager::RequestAuthorization() {
  auto answer = service_->RequestAuthorization();
  if (!answer) {
    logger_->Warn("notification authorization request failed", {{"error", answer.error()}});
    return;
  }
  {
    std::lock_guard lock(mu_);
    authorized_ = *answer;
  }
  logger_->Info("notification authorization", {{"authorized", *answer}});
}

bool NotificationManager::Authorized() const {
  std::lock_guard lock(mu_);
  return authorized_;
}

void NotificationManager::NotifyNewMessages(const Context& ctx, const NewMessageInfo& info) {
  if (info.total_new <= 0) return;
  auto settings = settings_.GetAll(ctx, info.account_id);
  if (!settings) {
    logger_->Warn("notification: failed to read account settings",
                  {{"accountId", info.account_id}, {"error", settings.error()}});
    return;
  }
  // Only the exact text "false" turns notifications off; a missing or any other value keeps them
  // on.
  if (NotificationSetting(*settings, kEnabledKey) == "false") return;

  int count = info.total_new;
  std::string sender = info.last_sender;
  std::string subject = info.last_subject;
  const std::string scope = NotificationSetting(*settings, kScopeKey);
  // An empty or "inbox" scope counts only inbox mail. With total_new 5 and inbox_new 0 nothing is
  // shown; with inbox_new 2 the body is "2 new messages". Any other scope value keeps the totals.
  if (scope.empty() || scope == "inbox") {
    if (info.inbox_new <= 0) return;
    count = info.inbox_new;
    sender = info.last_inbox_sender;
    subject = info.last_inbox_subject;
  }

  DesktopNotification notification;
  // Built from total_new even when the inbox count is shown, so two reports for one account with
  // the same total carry the same identifier.
  notification.identifier = fmt::format("new-mail-{}-{}", info.account_id, info.total_new);
  notification.title = info.account_name.empty() ? "NimbraMail" : info.account_name;
  notification.body = NotificationBody(count, sender, subject);
  // The accountId placed here is what the click handler below reads back.
  notification.user_data =
      nlohmann::json{{"accountId", info.account_id}, {"type", "new-mail"}}.dump();
  // The settings screen stores "false" to silence an account; anything else keeps the sound.
  notification.sound = NotificationSetting(*settings, kSoundKey) != "false";

  if (auto sent = service_->Send(notification); !sent) {
    logger_->Warn("failed to send notification",
                  {{"accountId", info.account_id}, {"error", sent.error()}});
    return;
  }
  logger_->Debug("notification sent", {{"accountId", info.account_id}, {"newMessages", count}});
}

void NotificationManager::SetupClickHandler(std::function<void(int64_t account_id)> on_click) {
  // Captures only the logger and the callback, not this. Errors are logged; non-objects and
  // payloads without a numeric accountId are ignored without a call.
  service_->SetClickHandler(
      [logger = logger_, on_click = std::move(on_click)](const Result<nlohmann::json>& data) {
        if (!data) {
          logger->Warn("notification response error", {{"error", data.error()}});
          return;
        }
        auto id = data->is_object() ? data->find("accountId") : data->end();
        if (!data->is_object() || id == data->end() || !id->is_number()) return;
        // Desktops may hand numbers back as floating point: the fraction is cut off.
        if (id->is_number_float()) {
          double value = id->get<double>();
          if (!std::isfinite(value)) return;
          on_click(static_cast<int64_t>(std::trunc(value)));
          return;
        }
        // Integers are read as unsigned or signed according to how the JSON parser stored them.
        on_click(id->is_number_unsigned() ? static_cast<int64_t>(id->get<uint64_t>())
                                          : id->get<int64_t>());
      });
}

}  // namespace nimbra
