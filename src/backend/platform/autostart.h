// Starting the program when the user signs in: on Linux an entry in the XDG autostart directory
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that runs the installed executable.
// Thread safety: calls may come from any thread; the entry is written and removed atomically, so a
// reader never sees half an entry, and two writers leave one whole entry.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "backend/core/logging.h"
#include "backend/core/result.h"

namespace nimbra {

class AutostartService {
 public:
  virtual ~AutostartService() = default;
  // Whether the entry exists (what it runs is not compared with this executable).
  virtual Result<bool> IsEnabled() = 0;
  // Writes the entry for the running executable, symbolic links resolved. A development build
  // fails with "autostart is not available in development mode".
  virtual Status Enable() = 0;
  // Removes the entry; no entry is no error.
  virtual Status Disable() = 0;
};

struct AutostartOptions {
  bool development{false};
  // Reads XDG_CONFIG_HOME and HOME ("" when unset); empty means the process environment.
  std::function<std::string(const char* name)> env{};
  // The running executable; empty means /proc/self/exe.
  std::function<Result<std::filesystem::path>()> executable{};
};

std::unique_ptr<AutostartService> MakeAutostartService(std::shared_ptr<Logger> logger,
                                                       AutostartOptions options);

// The Exec value of a desktop entry that runs exactly `path`, with no arguments and nothing a
// launcher would expand; fails for a path that no entry can hold (a line break).
Result<std::string> DesktopEntryExec(const std::filesystem::path& path);

}  // namespace nimbra
