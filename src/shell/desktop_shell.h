// The desktop window: a GTK window holding a WebKitGTK view of the loopback server's page, and a
// tray icon. Closing the window hides it unless the application is quitting.
// This header is free of GTK so that the program entry can include it.
// Thread safety: the DesktopWindow and DesktopApplication methods may be called from any thread
// (they run on the GTK thread, hiding waits for it); OpenDisplay, Build and Run only on the main
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/desktop_host.h"
#include "backend/core/logging.h"

namespace nimbra {

class EventHub;

// What the window needs of the application around it.
struct ShellHooks {
  std::function<bool()> is_quitting;
  std::function<void()> save_geometry;  // runs on the GTK thread
  std::function<void()> show;           // the tray's Show item
  std::function<void()> quit;           // the tray's Quit item
};

struct ShellWindowOptions {
  std::string title;
  std::string url;     // the page, with its access token
  std::string origin;  // "http://127.0.0.1:<port>": navigation outside it leaves the app
  int width = 1024;
  int height = 768;
  int x = -1;
  int y = -1;
  bool maximized = false;
};

class DesktopShell : public DesktopWindow, public DesktopApplication {
 public:
  // Connects GTK to the display; false when there is none usable.
  static bool OpenDisplay();

  // `events` receives the events for the page and must outlive the shell.
  DesktopShell(std::shared_ptr<Logger> logger, EventHub& events, ShellHooks hooks);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Creates the window, loads the page and adds the tray icon. REQUIRES: OpenDisplay() succeeded.
  void Build(const ShellWindowOptions& options);
  // Runs the GTK main loop until Quit.
  void Run();

  void Show() override;
  void Hide() override;
  void Maximise() override;
  void Focus() override;
  WindowGeometry Geometry() const override;

  void EmitEvent(std::string_view name, const nlohmann::json& payload) override;
  void Quit() override;
  // The desktop's file chooser over the window; blocks the calling worker (never the GTK thread)
  // until the user answers or the program ends.
  Result<std::vector<std::string>> PickFiles(std::string_view title) override;
  Result<std::string> SaveFile(std::string_view title, std::string_view proposed_name) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbra
