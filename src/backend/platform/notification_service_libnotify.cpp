// Desktop notifications over the freedesktop notification service (libnotify).
//
// libnotify talks D-Bus through one proxy that delivers its signals (the click) to the main context
// that was current on the thread that first used it. The program may run without any main loop
// (`serve`), so the service owns a thread with a main loop of its own and makes every libnotify
// call there; the other threads hand work over and wait for its answer.
#ifndef _WIN32

#include <libnotify/notify.h>

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/platform/notification_service.h"

namespace nimbra {
namespace {

// Notifications kept for replacement and clicks; older ones are let go (the desktop may still show
// them, a click on one then does nothing).
constexpr size_t kMaxTrackedNotifications = 64;
constexpr const char* kIconName = "mail-message-new";

struct NotifyGErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using NotifyGErrorPtr = std::unique_ptr<GError, NotifyGErrorFree>;

std::string NotifyErrorText(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

class LibnotifyService final : public NotificationService {
 public:
  LibnotifyService() = default;
  ~LibnotifyService() override { Shutdown(); }
  LibnotifyService(const LibnotifyService&) = delete;
  LibnotifyService& operator=(const LibnotifyService&) = delete;

  // Starts the loop thread and checks that a notification server answers.
  Status Start(const std::string& app_name) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> running;
    auto started = running.get_future();
    thread_ = std::thread([this, &running] {
      g_main_context_push_thread_default(context_);
      running.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    started.wait();
    return RunOnLoop<Status>([&app_name]() -> Status {
      if (!notify_init(app_name.c_str())) return Fail("notify init failed");
      char* name = nullptr;
      if (!notify_get_server_info(&name, nullptr, nullptr, nullptr)) {
        return Fail("no notification server on the session bus");
      }
      g_free(name);
      return {};
    });
  }

  Result<bool> RequestAuthorization() override {
    if (Stopped()) return Fail("notification service stopped");
    // The freedesktop service has no permission step: a server that answers may be used.
    return RunOnLoop<Result<bool>>([]() -> Result<bool> {
      GList* caps = notify_get_server_caps();
      if (caps == nullptr) return false;
      g_list_free_full(caps, g_free);
      return true;
    });
  }

  Status Send(const DesktopNotification& notification) override {
    if (Stopped()) return Fail("notification service stopped");
    return RunOnLoop<Status>([this, &notification] { return Show(notification); });
  }

  void SetClickHandler(NotificationClickHandler handler) override {
    std::lock_guard lock(mu_);
    click_handler_ = std::move(handler);
  }

  void Shutdown() override {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      click_handler_ = nullptr;
    }
    if (thread_.joinable()) {
      RunOnLoop<int>([this] {
        for (auto& [identifier, tracked] : shown_) g_object_unref(tracked.notification);
        shown_.clear();
        if (notify_is_initted()) notify_uninit();
        return 0;
      });
      g_main_loop_quit(loop_);
      thread_.join();
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
    loop_ = nullptr;
    context_ = nullptr;
  }

 private:
  struct Tracked {
    NotifyNotification* notification = nullptr;
    std::string user_data{};
    uint64_t order = 0;
  };

  // What a click callback needs to find its notification again; owned by libnotify's action.
  struct ClickTarget {
    LibnotifyService* service = nullptr;
    std::string identifier{};
  };

  bool Stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }

  // Runs fn on the loop thread and returns its answer.
  template <typename T, typename Fn>
  T RunOnLoop(Fn fn) {
    struct Job {
      Fn fn;
      std::promise<T> answer;
    };
    auto job = std::make_unique<Job>(Job{std::move(fn), {}});
    auto answer = job->answer.get_future();
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* run = static_cast<Job*>(data);
          run->answer.set_value(run->fn());
          return G_SOURCE_REMOVE;
        },
        job.release(), [](gpointer data) { std::unique_ptr<Job> owned(static_cast<Job*>(data)); });
    return answer.get();
  }

  // Loop thread only.
  Status Show(const DesktopNotification& note) {
    std::string body = note.subtitle.empty() ? note.body : note.subtitle + "\n" + note.body;
    auto found = shown_.find(note.identifier);
    NotifyNotification* notification = nullptr;
    if (found != shown_.end()) {
      notification = found->second.notification;
      notify_notification_update(notification, note.title.c_str(), body.c_str(), kIconName);
      notify_notification_clear_hints(notification);
      found->second.user_data = note.user_data;
      found->second.order = ++order_;
    } else {
      notification = notify_notification_new(note.title.c_str(), body.c_str(), kIconName);
      g_signal_connect(notification, "closed", G_CALLBACK(OnClosed), this);
      auto target = std::make_unique<ClickTarget>(ClickTarget{this, note.identifier});
      notify_notification_add_action(
          notification, "default", "Open", OnAction, target.release(), [](gpointer data) {
            std::unique_ptr<ClickTarget> owned(static_cast<ClickTarget*>(data));
          });
      shown_[note.identifier] = Tracked{notification, note.user_data, ++order_};
      ForgetOldest();
    }
    notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string("nimbramail"));
    if (note.sound) {
      notify_notification_set_hint(notification, "sound-name",
                                   g_variant_new_string("message-new-email"));
    } else {
      notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    }
    if (!note.category.empty())
      notify_notification_set_category(notification, note.category.c_str());
    GError* raw_error = nullptr;
    notify_notification_show(notification, &raw_error);
    NotifyGErrorPtr error(raw_error);
    if (error) return Fail(NotifyErrorText(error.get()));
    return {};
  }

  void ForgetOldest() {
    while (shown_.size() > kMaxTrackedNotifications) {
      auto oldest = shown_.begin();
      for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        if (it->second.order < oldest->second.order) oldest = it;
      }
      g_object_unref(oldest->second.notification);
      shown_.erase(oldest);
    }
  }

  static void OnClosed(NotifyNotification* notification, gpointer data) {
    auto* self = static_cast<LibnotifyService*>(data);
    for (auto it = self->shown_.begin(); it != self->shown_.end(); ++it) {
      if (it->second.notification == notification) {
        g_object_unref(notification);
        self->shown_.erase(it);
        return;
      }
    }
  }

  static void OnAction(NotifyNotification* /*notification*/, char* /*action*/, gpointer data) {
    auto* target = static_cast<ClickTarget*>(data);
    LibnotifyService* self = target->service;
    auto found = self->shown_.find(target->identifier);
    if (found == self->shown_.end()) return;
    NotificationClickHandler handler;
    {
      std::lock_guard lock(self->mu_);
      handler = self->click_handler_;
    }
    if (!handler) return;
    auto user_data = nlohmann::json::parse(found->second.user_data, nullptr, false);
    if (user_data.is_discarded()) {
      handler(Fail("notification user data is not JSON"));
      return;
    }
    handler(user_data);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;

  std::mutex mu_;
  // Guarded by mu_.
  NotificationClickHandler click_handler_;
  bool stopped_ = false;

  // Loop thread only.
  std::map<std::string, Tracked> shown_;
  uint64_t order_ = 0;
};

}  // namespace

Result<std::shared_ptr<NotificationService>> StartDesktopNotifications(
    const std::string& app_name) {
  auto service = std::make_shared<LibnotifyService>();
  NIMBRA_TRY(service->Start(app_name));
  return std::shared_ptr<NotificationService>(std::move(service));
}

}  // namespace nimbra

#endif  // _WIN32
