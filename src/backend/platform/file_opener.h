// Hands a file to the desktop to be opened with the application registered for its type.
// Thread safety: may be called from any thread.
#pragma once

#include <filesystem>

#include "backend/core/result.h"

namespace nimbra {

// Starts the desktop's opener (xdg-open on Linux) with the path as one argument of an argument
// vector: no shell ever parses it, so no character of a file name can change what runs. Returns
// once the opener has started, without waiting for it or the application.
// Fails when the path is not an existing regular file or the opener cannot be started.
Status OpenFileWithOS(const std::filesystem::path& path);

}  // namespace nimbra
