// The saved window geometry, kept as window_state.json in the data directory. Loading and saving
// never fail: problems are logged as warnings and the defaults stand in.
#pragma once

#include <filesystem>

#include "backend/core/logging.h"

namespace nimbra {

struct WindowState {
  int width = 1024;
  int height = 768;
  int x = -1;  // negative: let the window framework place the window
  int y = -1;
  bool maximized = false;
};

inline constexpr const char* kWindowStateFileName = "window_state.json";
inline constexpr int kMinWindowWidth = 400;
inline constexpr int kMinWindowHeight = 300;

// The geometry saved in dir, with width and height raised to at least 400 by 300. The defaults
// when dir is empty or the file is missing (silently), unreadable or corrupt (with a warning).
WindowState LoadWindowState(const std::filesystem::path& dir, const Logger& logger);

// Writes the geometry to dir (created 0700 when missing) as indented JSON, replacing the file
// (0644) in one step so that a crash never leaves half a file. Does nothing when dir is empty;
// failures are logged as warnings.
void SaveWindowState(const std::filesystem::path& dir, int width, int height, int x, int y,
                     bool maximized, const Logger& logger);

}  // namespace nimbra
