#include "shell/tray_icon.h"

#include <gtk/gtk.h>
// The library marks itself deprecated in favour of a successor Debian 12 does not ship.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>

#include "shell/app_icon.h"

namespace nimbra {

TrayIcon::TrayIcon(const std::string& title, std::function<void()> on_show,
                   std::function<void()> on_quit)
    : on_show_(std::move(on_show)), on_quit_(std::move(on_quit)) {
  // An absolute file name works as the icon name; an icon theme path would need a theme index.
  const std::string icon = WriteTrayIcon();
  AppIndicator* indicator = app_indicator_new("nimbramail", icon.empty() ? "mail-unread" : icon.c_str(),
                                              APP_INDICATOR_CATEGORY_COMMUNICATIONS);
  app_indicator_set_title(indicator, title.c_str());

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label(("Show " + title).c_str());
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit");
  g_signal_connect(show, "activate", G_CALLBACK(OnShow), this);
  g_signal_connect(quit, "activate", G_CALLBACK(OnQuit), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // A click on the icon itself (where the host forwards it) shows the window too.
  app_indicator_set_secondary_activate_target(indicator, show);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
}

TrayIcon::~TrayIcon() {
  if (indicator_ != nullptr) g_object_unref(static_cast<AppIndicator*>(indicator_));
}

void TrayIcon::OnShow(void*, void* self) { static_cast<TrayIcon*>(self)->on_show_(); }
void TrayIcon::OnQuit(void*, void* self) { static_cast<TrayIcon*>(self)->on_quit_(); }

}  // namespace nimbra
#pragma GCC diagnostic pop
