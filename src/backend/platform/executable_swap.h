// Putting a new version of the program in place of the running one, and starting it.
// On Linux a running executable may be renamed: the new file takes its name by one atomic rename,
// and the old one stays beside it as "<name>.previous" so that a failed start can go back to it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backend/core/result.h"

namespace nimbra {

// The running executable, symbolic links resolved ("get executable path: %w").
Result<std::filesystem::path> RunningExecutablePath();

// "<exe>.previous": where the replaced executable is kept.
std::filesystem::path PreviousExecutablePath(const std::filesystem::path& exe);

// Copies `replacement` next to `exe` (executable by its owner, flushed), keeps the current file as
// PreviousExecutablePath(exe) and renames the copy over `exe`. A failure after the old file moved
// puts it back: "update failed (rolled back): %w", or, when that fails too, "update failed and
// rollback also failed: %w" around the undo's error. Nothing of the copy is left behind on failure.
Status ReplaceExecutable(const std::filesystem::path& exe,
                         const std::filesystem::path& replacement);

// Puts PreviousExecutablePath(exe) back in place of exe.
Status RestorePreviousExecutable(const std::filesystem::path& exe);

// Starts exe with these arguments (argv[0] included) and the current environment plus `extra_env`
// ("NAME=value" entries), without waiting for it; its output goes where ours goes.
// Returns the child's process id ("relaunch: %w" on failure).
Result<int> StartExecutable(const std::filesystem::path& exe, const std::vector<std::string>& argv,
                            const std::vector<std::string>& extra_env);

}  // namespace nimbra
