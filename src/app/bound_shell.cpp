// The shell's own methods: greeting and smoke test, quitting, the window, the version and the
// self-update.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bridge_event_emitter.h"
#include "backend/core/time_format.h"
#include "backend/services/update_manager.h"
#include "backend/version/version.h"

namespace nimbra {

std::string App::Greet(const std::string& name) {
  logger_->Debug("Greet called", {{"name", name}});
  return fmt::format("Hello {}, It's show time!", name);
}

nlohmann::json App::SmokeTest() {
  logger_->Info("smoke test initiated");
  nlohmann::json result = {
      {"success", true},
      {"timestamp", FormatLocalRFC3339Now()},
      {"message", "NimbraMail back end is up and answering calls"},
      {"phase", "bound methods and events"},
      {"backend", "C++ back end reached through the method table"},
      {"frontend", "web front end calling through the loopback transport"},
  };
  logger_->Info("smoke test completed", {{"success", true}});
  return result;
}

bool App::IsQuitting() const { return quitting_.load(); }

void App::QuitApp() {
  // Set before ending, so that the window-closing hook lets the close through.
  quitting_.store(true);
  if (DesktopApplication* app = app_.load()) app->Quit();
}

void App::ShowWindow() {
  DesktopWindow* window = window_.load();
  if (window == nullptr) return;
  window->Show();
  window->Maximise();
  window->Focus();
}

void App::SaveWindowGeometry() {
  std::string data_dir;
  {
    std::lock_guard lock(mu_);
    data_dir = data_dir_;
  }
  DesktopWindow* window = window_.load();
  if (data_dir.empty() || window == nullptr) return;
  WindowGeometry geometry = window->Geometry();
  SaveWindowState(data_dir, geometry.width, geometry.height, geometry.x, geometry.y,
                  geometry.maximized, *logger_);
  logger_->Info("window state saved", {{"width", geometry.width},
                                       {"height", geometry.height},
                                       {"x", geometry.x},
                                       {"y", geometry.y},
                                       {"maximized", geometry.maximized}});
}

std::string App::GetAppVersion() const { return std::string(Version()); }

// The update manager exists only with the service API secret; without it nothing is ever new.
Result<UpdateInfoDTO> App::CheckForUpdate() {
  if (update_manager_) return update_manager_->CheckForUpdate(AppContext());
  return nlohmann::json{{"updateAvailable", false},
                        {"version", ""},
                        {"releaseNotes", ""},
                        {"mandatory", false},
                        {"downloadUrl", ""}};
}

Status App::ApplyUpdate() {
  if (!update_manager_) return Fail("update manager not available");
  // The download takes a while: the call answers at once and the page follows the events.
  manager_tasks_.Run([this, ctx = AppContext()] {
    auto applied = update_manager_->ApplyUpdate(ctx);
    if (applied) return;
    logger_->Error("update: apply failed", {{"error", applied.error()}});
    emitter_->Emit("update:error", nlohmann::json{{"error", applied.error().Text()}});
  });
  return {};
}

void App::DismissUpdate(const std::string& version) {
  if (update_manager_) update_manager_->DismissVersion(version);
}

}  // namespace nimbra
