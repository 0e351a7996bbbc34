// A window and an application standing in for the desktop host: they record what App asks of
// them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/desktop_host.h"

namespace nimbra::testing {

class FakeWindow final : public DesktopWindow {
 public:
  explicit FakeWindow(WindowGeometry geometry = {}) : geometry_(geometry) {}
  void Show() override { calls.push_back("show"); }
  void Hide() override { calls.push_back("hide"); }
  void Maximise() override { calls.push_back("maximise"); }
  void Focus() override { calls.push_back("focus"); }
  WindowGeometry Geometry() const override { return geometry_; }

  std::vector<std::string> calls;

 private:
  WindowGeometry geometry_;
};

class FakeApplication final : public DesktopApplication {
 public:
  void EmitEvent(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
    emitted_.notify_all();
  }
  void Quit() override { ++quit_calls; }

  std::vector<std::pair<std::string, nlohmann::json>> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Waits for an event of that name whose payload satisfies `want`; false after `limit`.
  bool WaitForEvent(const std::string& name, const std::function<bool(const nlohmann::json&)>& want,
                    std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mu_);
    return emitted_.wait_for(lock, limit, [&] {
      for (const auto& [n, payload] : events_) {
        if (n == name && want(payload)) return true;
      }
      return false;
    });
  }

  // Waits until `condition` holds, checking it again after every event; false after `limit`.
  // The condition runs without the recorder's lock, so it may call into App, whose threads emit
  // events through this recorder while they hold locks of their own.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t seen = 0;
      {
        std::lock_guard lock(mu_);
        seen = events_.size();
      }
      if (condition()) return true;
      std::unique_lock lock(mu_);
      if (!emitted_.wait_until(lock, deadline, [&] { return events_.size() > seen; })) return false;
    }
  }

  int quit_calls = 0;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable emitted_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace nimbra::testing
