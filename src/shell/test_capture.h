// Test-only instrumentation of the desktop window, armed by environment variables so that tests
// can check what a user would see:
//   NIMBRA_TEST_SCREENSHOT=<prefix>   once the page has loaded and painted, grab the window from
//                                     the screen into <prefix>.png and <prefix>.ppm
//   NIMBRA_TEST_CLOSE_AFTER_SCREENSHOT=1   then close the window as its close button would
// Without these variables nothing is armed.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "backend/core/logging.h"

namespace nimbra {

class TestCapture {
 public:
  static std::unique_ptr<TestCapture> FromEnvironment(std::shared_ptr<Logger> logger,
                                                      GtkWidget* window, GtkWidget* view);
  ~TestCapture();

 private:
  TestCapture(std::shared_ptr<Logger> logger, GtkWidget* window, GtkWidget* view,
              std::string prefix, bool close_after);
  static void OnLoadChanged(GtkWidget* view, int event, gpointer self);
  static void OnPainted(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean Capture(gpointer self);

  const std::shared_ptr<Logger> logger_;
  GtkWidget* const window_;
  GtkWidget* const view_;
  const std::string prefix_;
  const bool close_after_;
  bool done_ = false;
  unsigned timeout_id_ = 0;
};

}  // namespace nimbra
