// Where the user's browser and desktop put downloaded files.
#pragma once

#include <filesystem>

#include "backend/core/result.h"

namespace nimbra {

// $XDG_DOWNLOAD_DIR when set, else ~/Downloads (%USERPROFILE%\Downloads on Windows); created
// when missing. Fails when no home directory is known.
Result<std::filesystem::path> DownloadsDir();

}  // namespace nimbra
