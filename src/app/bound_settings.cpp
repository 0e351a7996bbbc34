// General settings and the autostart entry.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bindings.h"
#include "backend/repository/app_settings_repository.h"

namespace nimbra {
namespace {

constexpr const char* kUndoSendDelayKey = "undo_send_delay_seconds";
constexpr const char* kFollowUpDaysKey = "followup_default_days";
constexpr const char* kAutostartPromptKey = "autostart_prompt_shown";
constexpr int kDefaultUndoSendDelay = 5;
constexpr int kDefaultFollowUpDays = 3;

// The decimal integer at the start of text ("12s" reads as 12), if there is one.
std::optional<int> LeadingInteger(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// A stored number, or the default when it is missing, empty, unreadable or not a number.
int ReadNumber(const AppSettingsRepository& settings, const Context& ctx, const char* key,
               int fallback) {
  auto stored = settings.Get(ctx, key);
  if (!stored || stored->empty()) return fallback;
  return LeadingInteger(*stored).value_or(fallback);
}

// An integer field of the settings record, clamped to [low, high].
Result<int> ClampedField(const GeneralSettingsDTO& dto, const char* key, int low, int high) {
  if (!dto.is_object()) return Fail(binding::Mismatch("an object", dto));
  auto it = dto.find(key);
  if (it == dto.end()) return Fail(fmt::format("{} is required", key));
  auto value = binding::Decode<int64_t>(*it);
  if (!value) return FailWrap(key, value.error());
  return static_cast<int>(std::clamp<int64_t>(*value, low, high));
}

}  // namespace

Result<bool> App::GetAutostartEnabled() {
  if (!autostart_) return Fail(ErrAutostartNotInitialized);
  return autostart_->IsEnabled();
}

Status App::SetAutostartEnabled(bool enabled) {
  if (!autostart_) return Fail(ErrAutostartNotInitialized);
  return enabled ? autostart_->Enable() : autostart_->Disable();
}

Result<GeneralSettingsDTO> App::GetGeneralSettings() {
  if (!app_settings_repo_) return Fail(ErrServiceNotInitialized);
  Context ctx = AppContext();
  // Stored values come back as they are: the range is enforced when they are written.
  return nlohmann::json{
      {"undoSendDelaySeconds",
       ReadNumber(*app_settings_repo_, ctx, kUndoSendDelayKey, kDefaultUndoSendDelay)},
      {"followUpDefaultDays",
       ReadNumber(*app_settings_repo_, ctx, kFollowUpDaysKey, kDefaultFollowUpDays)},
  };
}

Status App::UpdateGeneralSettings(const GeneralSettingsDTO& request) {
  if (!app_settings_repo_) return Fail(ErrServiceNotInitialized);
  // Both values are checked before either is stored, so a bad record changes nothing.
  auto delay = ClampedField(request, "undoSendDelaySeconds", 0, 30);
  if (!delay) return FailWrap("general settings", delay.error());
  auto days = ClampedField(request, "followUpDefaultDays", 1, 30);
  if (!days) return FailWrap("general settings", days.error());
  Context ctx = AppContext();
  NIMBRA_TRY(app_settings_repo_->Set(ctx, kUndoSendDelayKey, std::to_string(*delay)));
  return app_settings_repo_->Set(ctx, kFollowUpDaysKey, std::to_string(*days));
}

Result<bool> App::HasShownAutostartPrompt() {
  if (!app_settings_repo_) return Fail(ErrServiceNotInitialized);
  auto shown = app_settings_repo_->Get(AppContext(), kAutostartPromptKey);
  if (!shown) {
    // A new database has no such key yet; asking is then simply not done.
    logger_->Warn("failed to read autostart_prompt_shown", {{"error", shown.error()}});
    return false;
  }
  return *shown == "1";
}

Status App::SetAutostartPromptShown() {
  if (!app_settings_repo_) return Fail(ErrServiceNotInitialized);
  return app_settings_repo_->Set(AppContext(), kAutostartPromptKey, "1");
}

}  // namespace nimbra
