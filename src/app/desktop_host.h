// What the App facade needs of the program that hosts it: the window (desktop mode only) and the
// application object that delivers events to pages and ends the program.
// Thread safety: every method may be called from any thread; implementations dispatch to their
// user-interface thread and wait where they must.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/result.h"

namespace nimbra {

inline const Sentinel ErrNoFileDialog{"no file dialog in this mode"};

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
};

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Maximise() = 0;
  virtual void Focus() = 0;
  // Current size and position; the size while maximised is the maximised size.
  virtual WindowGeometry Geometry() const = 0;
};

class DesktopApplication {
 public:
  virtual ~DesktopApplication() = default;
  // Delivers a named event with one payload to every connected page; returns at once.
  virtual void EmitEvent(std::string_view name, const nlohmann::json& payload) = 0;
  // Ends the application (the stop hook runs afterwards). Returns at once.
  virtual void Quit() = 0;
  // Lets the user choose several existing files; their paths, empty when the user cancelled.
  // Hosts without a native dialog (the headless server) keep this default, which fails.
  virtual Result<std::vector<std::string>> PickFiles(std::string_view title) {
    (void)title;
    return Fail("no file dialog in this mode");
  }
  // Lets the user choose where to save a new file, proposing `proposed_name`; the path, empty
  // when the user cancelled. Hosts without a native dialog keep this default (ErrNoFileDialog).
  virtual Result<std::string> SaveFile(std::string_view title, std::string_view proposed_name) {
    (void)title;
    (void)proposed_name;
    return Fail(ErrNoFileDialog);
  }
};

}  // namespace nimbra
