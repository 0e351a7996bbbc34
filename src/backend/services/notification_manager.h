// Decides whether new mail is announced on the desktop, and with what words: per account the
// notifications may be off, limited to the inbox (the default) or cover every folder, and with or
// without the new-mail sound. One notification per account and count, never one per message.
// Thread safety: NotifyNewMessages may run for several accounts at once and holds no lock;
// the permission answer has a lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/services/new_mail_notifier.h"

namespace nimbra {

class AccountSettingsRepository;
class NotificationService;

class NotificationManager final : public NewMailNotifier {
 public:
  NotificationManager(std::shared_ptr<NotificationService> service,
                      const AccountSettingsRepository& settings, std::shared_ptr<Logger> logger);

  // Asks the desktop for permission and records the answer; it does not stop later notifications.
  void RequestAuthorization();
  bool Authorized() const;

  void NotifyNewMessages(const Context& ctx, const NewMessageInfo& info) override;

  // Registers what a click on a new-mail notification does: called with the notification's account.
  void SetupClickHandler(std::function<void(int64_t account_id)> on_click);

 private:
  const std::shared_ptr<NotificationService> service_;
  const AccountSettingsRepository& settings_;
  const std::shared_ptr<Logger> logger_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  bool authorized_ = false;
};

}  // namespace nimbra
