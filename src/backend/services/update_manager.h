// Keeps the program up to date: asks the maker's service at start and every six hours whether a
// newer version exists and tells the page; on the user's word downloads it, checks its checksum
// and its signature, puts it in place of the running executable (keeping the old one) and restarts.
// Events: "update:available", "update:progress", "update:applying", "update:restarting".
// Thread safety: every method may be called from any thread; the loop, an apply and a dismissal
// share the announced answer and the dismissed version under one lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/services/nimbra_api_client.h"
#include "backend/services/update_download.h"

namespace nimbra {

class EventEmitter;

// Asks the maker's service whether a version newer than `version` exists for this platform.
using UpdateCheckRequest =
    std::function<Result<UpdateCheckResponse>(const Context& ctx, std::string_view platform,
                                              std::string_view arch, std::string_view version)>;

struct UpdateManagerOptions {
  // A development build never asks.
  bool development{false};
  // The maker's Ed25519 public key (PEM); without one no update is ever applied.
  std::string public_key_pem{};
  std::chrono::seconds first_check_after{std::chrono::seconds(10)};
  std::chrono::seconds check_every{std::chrono::hours(6)};
  UpdateDownloadOptions download{};
  std::chrono::milliseconds restart_pause{std::chrono::seconds(1)};
  // How long a restarted version is watched for a start that fails at once.
  std::chrono::milliseconds start_watch{std::chrono::seconds(3)};
  // The running executable; empty means this process's.
  std::function<Result<std::filesystem::path>()> executable{};
  // The arguments to restart with (argv[0] included); empty means this process's.
  std::vector<std::string> arguments{};
};

class UpdateManager {
 public:
  UpdateManager(UpdateCheckRequest check, EventEmitter& emitter, std::shared_ptr<Logger> logger,
                UpdateManagerOptions options);

  // The background loop: one check after first_check_after, then one per check_every, until ctx
  // ends or Stop.
  void Start(const Context& ctx);
  void Stop();

  // {"updateAvailable","version","releaseNotes","mandatory","downloadUrl"}; an empty record when
  // there is nothing new. Fails with "check for updates: %w".
  Result<nlohmann::json> CheckForUpdate(const Context& ctx);
  // Downloads, verifies and installs the announced version, then restarts through the quit
  // function. Returns only on failure.
  Status ApplyUpdate(const Context& ctx);
  void DismissVersion(const std::string& version);
  void SetQuitFunc(std::function<void()> quit);

 private:
  void RunCheck(const Context& ctx);
  Status Restart(const std::filesystem::path& exe, const std::string& version);

  const UpdateCheckRequest check_;
  EventEmitter& emitter_;
  const std::shared_ptr<Logger> logger_;
  const UpdateManagerOptions options_;

  std::mutex mu_;
  // Guarded by mu_.
  std::function<void()> cancel_loop_;
  std::function<void()> quit_;
  std::string dismissed_;
  std::optional<UpdateCheckResponse> announced_;
};

}  // namespace nimbra
