// The tray icon (StatusNotifier through libayatana-appindicator): "Show <title>", a separator and
// "Quit". Needs a tray host; without one the icon simply does not appear.
// Thread safety: GTK thread only.
#pragma once

#include <functional>
#include <string>

namespace nimbra {

class TrayIcon {
 public:
  TrayIcon(const std::string& title, std::function<void()> on_show, std::function<void()> on_quit);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  static void OnShow(void* item, void* self);
  static void OnQuit(void* item, void* self);

  std::function<void()> on_show_;
  std::function<void()> on_quit_;
  void* indicator_ = nullptr;  // AppIndicator*, kept opaque so this header stays small
};

}  // namespace nimbra
