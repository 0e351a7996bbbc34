// General settings and the autostart entry.
// FIXME: AppSettingsRepository and AutostartService forward here once they are wired.
#include "app/app.h"

namespace nimbra {

Result<bool> App::GetAutostartEnabled() { return Fail(ErrAutostartNotInitialized); }

Result<GeneralSettingsDTO> App::GetGeneralSettings() { return Fail(ErrServiceNotInitialized); }

Result<bool> App::HasShownAutostartPrompt() { return Fail(ErrServiceNotInitialized); }

Status App::SetAutostartEnabled(bool /*enabled*/) { return Fail(ErrAutostartNotInitialized); }

Status App::SetAutostartPromptShown() { return Fail(ErrServiceNotInitialized); }

Status App::UpdateGeneralSettings(const GeneralSettingsDTO& /*request*/) {
  return Fail(ErrServiceNotInitialized);
}

}  // namespace nimbra
