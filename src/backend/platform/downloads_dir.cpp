/*
 * Finds the download directory from the environment and makes sure it exists before returning it.
 */
#include "backend/platform/downloads_dir.h"

#include <cstdlib>
#include <system_error>

namespace nimbra {

Result<std::filesystem::path> DownloadsDir() {
  std::filesystem::path dir;
  // The variable is used as given, even if relative; an empty value counts as unset.
  if (const char* xdg = std::getenv("XDG_DOWNLOAD_DIR"); xdg != nullptr && *xdg != '\0') {
    dir = xdg;
  } else {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    if (home == nullptr || *home == '\0') return Fail("downloads dir: no home directory");
    dir = std::filesystem::path(home) / "Downloads";
  }
  std::error_code ec;
  // A directory that already exists is no error; only a failure to create one fails the call.
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail("downloads dir: " + ec.message());
  return dir;
}

}  // namespace nimbra
