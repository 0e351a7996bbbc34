/*
 * Runs the desktop window: a GTK toplevel holding a WebKit view that loads the loopback page, plus
 * a tray icon, all built and driven on one GTK thread. Build must run on the thread that then
 * calls Run, because it records that thread and Run blocks in the GTK main loop until the window
 * is destroyed or Quit is queued. Other threads touch the window only through RunOnUi, which hands
 * work to the main loop, and read geometry from a mutex-guarded copy. The file pickers block their
 * caller on a promise that the GTK thread fulfils, and give up once the loop has stopped.
 */
#include "shell/desktop_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "backend/version/version.h"
#include "server/event_hub.h"
#include "shell/app_icon.h"
#include "shell/test_capture.h"
#include "shell/tray_icon.h"

namespace nimbra {
namespace {

// How long a caller waits for the GTK thread before giving up (it is busy or already gone).
constexpr auto kUiWait = std::chrono::seconds(5);

// A null URI never matches, so the policy handler needs no separate null check.
bool StartsWith(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

}  // namespace

// State shared by the GTK thread and by callers on other threads; signal handlers get a pointer to
// it as their user data.
struct DesktopShell::Impl {
  Impl(std::shared_ptr<Logger> logger_in, EventHub& events_in, ShellHooks hooks_in)
      : logger(std::move(logger_in)), events(events_in), hooks(std::move(hooks_in)) {}

  // ui_thread is a default id until Build sets it, and a default id matches no running thread, so
  // before Build every caller counts as off the GTK thread.
  bool OnUiThread() const { return std::this_thread::get_id() == ui_thread; }

  // Runs fn on the GTK thread: at once when already there, else through the main loop, waiting
  // for it when asked to.
  enum class Wait { No, Yes };
  // The task lives on the heap and is freed by the idle callback, not by the caller. A caller that
  // stops waiting therefore leaves it valid, and it still runs later.
  void RunOnUi(std::function<void()> fn, Wait wait) {
    if (OnUiThread()) {
      fn();
      return;
    }
    struct Task {
      std::function<void()> fn;
      std::promise<void> done;
    };
    auto* task = new Task{std::move(fn), {}};
    auto done = task->done.get_future();
    // The idle source runs once on the next main-loop iteration and then removes itself.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* task = static_cast<Task*>(data);
          task->fn();
          task->done.set_value();
          delete task;
          return G_SOURCE_REMOVE;
        },
        task);
    // The wait is capped at kUiWait; on timeout the caller only logs and returns while fn may
    // still run afterwards.
    if (wait == Wait::Yes && done.wait_for(kUiWait) != std::future_status::ready) {
      logger->Warn("window: the interface thread did not answer in time");
    }
  }

  // Reads size, position and maximised state on the GTK thread and publishes them under mu for
  // readers on any thread.
  void RememberGeometry() {
    if (window == nullptr) return;
    WindowGeometry g;
    gtk_window_get_size(GTK_WINDOW(window), &g.width, &g.height);
    gtk_window_get_position(GTK_WINDOW(window), &g.x, &g.y);
    g.maximized = gtk_window_is_maximized(GTK_WINDOW(window));
    std::lock_guard lock(mu);
    geometry = g;
  }

  bool IsInternal(const char* uri) const {
    return StartsWith(uri, origin + "/") || StartsWith(uri, "about:") || StartsWith(uri, "data:") ||
           StartsWith(uri, "blob:");
  }

  // Returning TRUE stops GTK's default handling, so the window is only hidden; FALSE lets it be
  // destroyed, which leads to OnDestroy.
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->hooks.is_quitting && self->hooks.is_quitting()) return FALSE;  // really close
    if (self->hooks.save_geometry) self->hooks.save_geometry();
    gtk_widget_hide(self->window);
    self->logger->Info("window closed to tray");
    return TRUE;
  }

  // Geometry is captured before the pointers are cleared, and ending the main loop makes Run
  // return.
  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->RememberGeometry();
    self->window = nullptr;
    self->view = nullptr;
    gtk_main_quit();
  }

  // Connected to both configure and window-state events; FALSE lets other handlers see them too.
  static gboolean OnConfigure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->RememberGeometry();
    return FALSE;
  }

  // The page may navigate only within the loopback origin (and its own frames); links elsewhere
  // go to the desktop's browser, never into this window.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Response decisions keep WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only plain navigations to internal URIs go ahead; new-window requests are refused even for
    // internal URIs.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->IsInternal(uri)) return FALSE;
    // From here on the page never navigates; what follows only decides whether the desktop opens
    // the link.
    webkit_policy_decision_ignore(decision);
    const bool user_chose = webkit_navigation_action_is_user_gesture(action) ||
                            webkit_navigation_action_get_navigation_type(action) ==
                                WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // Only links the user chose, and only http, https or mailto, leave the window; anything else
    // is dropped silently.
    if (user_chose && (StartsWith(uri, "https://") || StartsWith(uri, "http://") ||
                       StartsWith(uri, "mailto:"))) {
      GError* error = nullptr;
      if (!gtk_show_uri_on_window(GTK_WINDOW(self->window), uri, GDK_CURRENT_TIME, &error)) {
        self->logger->Warn("window: could not open link", {{"error", error ? error->message : ""}});
        g_clear_error(&error);
      }
    }
    return TRUE;
  }

  static gboolean OnWebProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->logger->Error("window: web content process ended, reloading",
                        {{"reason", static_cast<int>(reason)}});
    // Reloads the page URL, with its token, so the fresh page gets a session cookie again; FALSE
    // leaves other handlers free to run.
    webkit_web_view_load_uri(view, self->url.c_str());
    return FALSE;
  }

  const std::shared_ptr<Logger> logger;
  EventHub& events;
  const ShellHooks hooks;
  std::thread::id ui_thread;
  // True while the main loop runs: callers waiting for the GTK thread give up once it is false.
  std::atomic<bool> running{false};
  std::string url;
  std::string origin;
  // GTK objects: touched on the GTK thread only.
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<TestCapture> capture;

  mutable std::mutex mu;
  // Guarded by mu. The last known geometry, for callers off the GTK thread and after the window
  // is gone.
  WindowGeometry geometry;
};

// Returns false when GTK cannot open a display.
bool DesktopShell::OpenDisplay() {
  // The name desktops match against nimbramail.desktop (window grouping, icons).
  g_set_prgname("nimbramail");
  return gtk_init_check(nullptr, nullptr);
}

DesktopShell::DesktopShell(std::shared_ptr<Logger> logger, EventHub& events, ShellHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(logger), events, std::move(hooks))) {}

// Capture and tray go first, before the window they refer to is destroyed.
DesktopShell::~DesktopShell() {
  impl_->capture.reset();
  impl_->tray.reset();
  if (impl_->window != nullptr) {
    // Quietly: the main loop has ended, so the destroy handler must not try to end it again.
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
}

// Must run on the thread that will call Run, since it records that thread as the GTK thread.
void DesktopShell::Build(const ShellWindowOptions& options) {
  Impl& d = *impl_;
  d.ui_thread = std::this_thread::get_id();
  d.url = options.url;
  d.origin = options.origin;
  {
    std::lock_guard lock(d.mu);
    // Seeded from the options, so Geometry has an answer before the first configure event.
    d.geometry = {options.width, options.height, options.x, options.y, options.maximized};
  }

  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(d.window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  if (GdkPixbuf* icon = NewAppIcon(128)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: rgb(27,38,54); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(d.window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // A maximised window ignores the saved position.
  if (options.maximized) {
    gtk_window_maximize(window);
  } else if (options.x >= 0 && options.y >= 0) {
    // Negative coordinates are never restored: they usually name a monitor that is gone.
    gtk_window_move(window, options.x, options.y);
  }

  // Ephemeral: the session cookie and any page data die with the process.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The view keeps its own reference to the context, so this one is dropped at once.
  d.view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(d.view));
  // Developer tools are enabled only in development builds.
  webkit_settings_set_enable_developer_extras(settings, IsDevelopmentBuild());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  const GdkRGBA background{27 / 255.0, 38 / 255.0, 54 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(d.view), &background);
  gtk_container_add(GTK_CONTAINER(d.window), d.view);

  // Each handler receives &d; the destructor disconnects them before the window is destroyed.
  g_signal_connect(d.window, "delete-event", G_CALLBACK(Impl::OnDelete), &d);
  g_signal_connect(d.window, "destroy", G_CALLBACK(Impl::OnDestroy), &d);
  g_signal_connect(d.window, "configure-event", G_CALLBACK(Impl::OnConfigure), &d);
  g_signal_connect(d.window, "window-state-event", G_CALLBACK(Impl::OnConfigure), &d);
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(Impl::OnDecidePolicy), &d);
  g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(Impl::OnWebProcessGone), &d);

  // Created before the page loads and the window is shown.
  d.capture = TestCapture::FromEnvironment(d.logger, d.window, d.view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(d.view), d.url.c_str());
  gtk_widget_show_all(d.window);

  // The tray callbacks hold a reference to d, so the tray is reset in the destructor before Impl
  // goes away.
  d.tray = std::make_unique<TrayIcon>(
      options.title, [&d] { if (d.hooks.show) d.hooks.show(); },
      [&d] { if (d.hooks.quit) d.hooks.quit(); });
}

// running tells waiting pickers whether the GTK thread can still answer them.
void DesktopShell::Run() {
  impl_->running = true;
  gtk_main();
  impl_->running = false;
}

void DesktopShell::Show() {
  impl_->RunOnUi([d = impl_.get()] { if (d->window) gtk_widget_show(d->window); }, Impl::Wait::No);
}

void DesktopShell::Hide() {
  // Unlike Show, Hide waits up to kUiWait, so the window is normally hidden when it returns.
  impl_->RunOnUi([d = impl_.get()] { if (d->window) gtk_widget_hide(d->window); }, Impl::Wait::Yes);
}

void DesktopShell::Maximise() {
  impl_->RunOnUi([d = impl_.get()] { if (d->window) gtk_window_maximize(GTK_WINDOW(d->window)); },
                 Impl::Wait::No);
}

void DesktopShell::Focus() {
  impl_->RunOnUi([d = impl_.get()] { if (d->window) gtk_window_present(GTK_WINDOW(d->window)); },
                 Impl::Wait::No);
}

WindowGeometry DesktopShell::Geometry() const {
  // On the GTK thread the copy is refreshed first; elsewhere the last stored geometry is returned.
  if (impl_->OnUiThread()) impl_->RememberGeometry();
  std::lock_guard lock(impl_->mu);
  return impl_->geometry;
}

void DesktopShell::EmitEvent(std::string_view name, const nlohmann::json& payload) {
  impl_->events.Publish(name, payload);
}

void DesktopShell::Quit() {
  impl_->RunOnUi([] { gtk_main_quit(); }, Impl::Wait::No);
}

}  // namespace nimbra

namespace nimbra {

// Refused on the GTK thread: the caller blocks until the GTK thread fulfils the promise.
Result<std::vector<std::string>> DesktopShell::PickFiles(std::string_view title) {
  if (impl_->OnUiThread()) return Fail("pick files: not from the interface thread");
  struct Pick {
    std::string title;
    std::promise<std::vector<std::string>> chosen;
  };
  // Shared with the task, so the promise survives even if the caller has already given up.
  auto pick = std::make_shared<Pick>();
  pick->title = std::string(title);
  auto chosen = pick->chosen.get_future();
  impl_->RunOnUi(
      [d = impl_.get(), pick] {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            pick->title.c_str(), d->window ? GTK_WINDOW(d->window) : nullptr,
            GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
        std::vector<std::string> paths;
        // A cancelled dialog yields an empty list, not an error.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
          for (GSList* f = files; f != nullptr; f = f->next) {
            paths.emplace_back(static_cast<char*>(f->data));
          }
          g_slist_free_full(files, g_free);
        }
        g_object_unref(chooser);
        pick->chosen.set_value(std::move(paths));
      },
      Impl::Wait::No);
  // The user may take as long as they like; only the end of the program ends the wait.
  while (chosen.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
    // If the main loop has ended, the task may never run, so the wait stops here instead.
    if (!impl_->running) return Fail("pick files: the window has closed");
  }
  return chosen.get();
}

Result<std::string> DesktopShell::SaveFile(std::string_view title,
                                           std::string_view proposed_name) {
  if (impl_->OnUiThread()) return Fail("save file: not from the interface thread");
  struct Save {
    std::string title;
    std::string name;
    std::promise<std::string> chosen;
  };
  auto save = std::make_shared<Save>();
  save->title = std::string(title);
  save->name = std::string(proposed_name);
  auto chosen = save->chosen.get_future();
  impl_->RunOnUi(
      [d = impl_.get(), save] {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            save->title.c_str(), d->window ? GTK_WINDOW(d->window) : nullptr,
            GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        // The chooser asks the user before replacing an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), save->name.c_str());
        std::string path;
        // A cancelled dialog returns an empty path, not an error.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
          if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            path = file;
            g_free(file);
          }
        }
        g_object_unref(chooser);
        save->chosen.set_value(std::move(path));
      },
      Impl::Wait::No);
  // The user may take as long as they like; only the end of the program ends the wait.
  while (chosen.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
    // Same exit as in PickFiles: the promise cannot be fulfilled once the main loop is gone.
    if (!impl_->running) return Fail("save file: the window has closed");
  }
  return chosen.get();
}

}  // namespace nimbra
