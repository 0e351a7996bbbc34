/*
 * Runs the update cycle: a background loop calls the injected check function on a timer and emits
 * "update:available" for a version the user has not dismissed, while ApplyUpdate installs the
 * announced version on request. CheckForUpdate serves both paths and stores each positive answer
 * in announced_; ApplyUpdate copies it under mu_ so that a check finishing during an install
 * cannot change what is installed. ApplyUpdate refuses unless the announcement carries a checksum
 * and a signature and the build has a key; it then downloads, checks both, swaps the executable
 * and calls Restart, which starts the new version, watches it briefly and rolls back if it exits
 * at once with an error.
 */
#include "backend/services/update_manager.h"

#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/platform/executable_swap.h"
#include "backend/services/event_emitter.h"
#include "backend/services/update_signature.h"
#include "backend/version/version.h"

namespace nimbra {
namespace {

// Carries the same keys as a positive answer, so callers can read every field either way.
nlohmann::json EmptyUpdateInfo() {
  return nlohmann::json{{"updateAvailable", false},
                        {"version", ""},
                        {"releaseNotes", ""},
                        {"mandatory", false},
                        {"downloadUrl", ""}};
}

std::string_view PlatformName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

std::string_view ArchName() {
#if defined(__aarch64__)
  return "arm64";
#else
  // Any architecture other than aarch64 reports amd64.
  return "amd64";
#endif
}

// This process's command line, to start the new version the same way.
std::vector<std::string> CurrentArguments() {
  // The kernel stores the arguments one after another, each ending in NUL: "nimbramail\0serve\0"
  // gives {"nimbramail", "serve"}. A file that cannot be read gives an empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

}  // namespace

UpdateManager::UpdateManager(UpdateCheckRequest check, EventEmitter& emitter,
                             std::shared_ptr<Logger> logger, UpdateManagerOptions options)
    : check_(std::move(check)),
      emitter_(emitter),
      logger_(std::move(logger)),
      options_(std::move(options)) {}

void UpdateManager::Start(const Context& ctx) {
  // The derived context ends when ctx does or when Stop calls the stored cancel function; Start
  // blocks its caller for as long as the loop runs.
  auto [loop_ctx, cancel] = Context::WithCancel(ctx);
  {
    std::lock_guard lock(mu_);
    cancel_loop_ = cancel;
  }
  // A false from SleepFor means the loop context ended, so no further check runs.
  if (!SleepFor(loop_ctx, options_.first_check_after)) return;
  RunCheck(loop_ctx);
  while (SleepFor(loop_ctx, options_.check_every)) RunCheck(loop_ctx);
}

void UpdateManager::Stop() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called outside it; before Start has stored a cancel function, Stop
    // does nothing.
    cancel = cancel_loop_;
  }
  if (cancel) cancel();
}

void UpdateManager::RunCheck(const Context& ctx) {
  auto info = CheckForUpdate(ctx);
  // A failed check is only logged; the loop keeps its schedule and tries again after check_every.
  if (!info) {
    logger_->Warn("update: check failed", {{"error", info.error()}});
    return;
  }
  if (!(*info)["updateAvailable"].get<bool>()) return;
  const std::string version = (*info)["version"];
  const bool mandatory = (*info)["mandatory"];
  {
    std::lock_guard lock(mu_);
    // A dismissal hides only that exact version string and never a mandatory one.
    if (version == dismissed_ && !mandatory) {
      logger_->Info("update: version dismissed by user", {{"version", version}});
      return;
    }
  }
  logger_->Info("update: new version available", {{"version", version}});
  emitter_.Emit("update:available", nlohmann::json{{"version", version},
                                                   {"releaseNotes", (*info)["releaseNotes"]},
                                                   {"mandatory", mandatory}});
}

Result<nlohmann::json> UpdateManager::CheckForUpdate(const Context& ctx) {
  if (options_.development) return EmptyUpdateInfo();
  auto answer = check_(ctx, PlatformName(), ArchName(), Version());
  if (!answer) return FailWrap("check for updates", answer.error());
  // Only a positive answer replaces announced_, so an answer of no update leaves the previous
  // announcement in place for ApplyUpdate.
  if (!answer->update_available) return EmptyUpdateInfo();
  {
    std::lock_guard lock(mu_);
    announced_ = *answer;
  }
  return nlohmann::json{{"updateAvailable", true},
                        {"version", answer->version},
                        {"releaseNotes", answer->release_notes},
                        {"mandatory", answer->mandatory},
                        {"downloadUrl", answer->download_url}};
}

void UpdateManager::DismissVersion(const std::string& version) {
  std::lock_guard lock(mu_);
  dismissed_ = version;
}

void UpdateManager::SetQuitFunc(std::function<void()> quit) {
  std::lock_guard lock(mu_);
  quit_ = std::move(quit);
}

Status UpdateManager::ApplyUpdate(const Context& ctx) {
  std::optional<UpdateCheckResponse> announced;
  {
    std::lock_guard lock(mu_);
    announced = announced_;
  }
  if (!announced || !announced->update_available) return Fail("no update available to apply");
  // Refused before a byte is fetched: nothing could show that the download is the maker's.
  if (announced->sha256.empty())
    return Fail("update refused: the announcement carries no checksum");
  if (announced->signature.empty()) {
    return Fail("update refused: the announcement carries no signature");
  }
  if (options_.public_key_pem.empty()) {
    return Fail("update refused: no signing key is configured in this build");
  }
  const std::string version = announced->version;
  logger_->Info("update: downloading", {{"version", version}, {"url", announced->download_url}});
  emitter_.Emit("update:progress", nlohmann::json{{"version", version}, {"percent", 0}});

  UpdateDownloadOptions download = options_.download;
  // Captures its own copy of version, so every progress event names the version being installed.
  download.progress = [this, version](int percent) {
    emitter_.Emit("update:progress", nlohmann::json{{"version", version}, {"percent", percent}});
  };
  auto fetched = DownloadUpdate(ctx, announced->download_url, download);
  if (!fetched) return Fail(fetched.error());
  if (fetched->sha256 != announced->sha256) {
    return Fail(
        fmt::format("checksum mismatch: expected {}, got {}", announced->sha256, fetched->sha256));
  }
  // Runs only after the checksum matched and before anything is replaced, so a file that fails
  // either check never takes the executable's place.
  NIMBRA_TRY(
      VerifyUpdateSignature(fetched->file.Path(), announced->signature, options_.public_key_pem));
  logger_->Info("update: checksum verified, applying", {{"sha256", fetched->sha256}});
  emitter_.Emit("update:applying", nlohmann::json{{"version", version}});

  auto exe = options_.executable ? options_.executable() : RunningExecutablePath();
  if (!exe) return Fail(exe.error());
  NIMBRA_TRY(ReplaceExecutable(*exe, fetched->file.Path()));
  logger_->Info("update: applied successfully, restarting", {{"version", version}});
  emitter_.Emit("update:restarting", nlohmann::json{{"version", version}});
  // A cancel during this pause returns with the new executable already in place and this process
  // still running.
  if (!SleepFor(ctx, options_.restart_pause)) return Fail("update: cancelled before the restart");
  if (auto restarted = Restart(*exe, version); !restarted) {
    logger_->Error("update: restart failed", {{"error", restarted.error()}});
    return FailWrap("restart after update", restarted.error());
  }
  return {};
}

Status UpdateManager::Restart(const std::filesystem::path& exe, const std::string& version) {
  logger_->Info("update: restarting", {{"exe", exe.string()}});
  std::vector<std::string> args =
      options_.arguments.empty() ? CurrentArguments() : options_.arguments;
  // The new process waits for this one to let go of the data directory instead of handing over.
  auto pid = StartExecutable(exe, args, {"NIMBRAMAIL_AFTER_UPDATE=1"});
  if (!pid) return Fail(pid.error());
  // A version that cannot even start (a broken file, a missing library) ends at once: go back.
  const auto until = std::chrono::steady_clock::now() + options_.start_watch;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      // A child ended by a signal gets 128 plus the signal number, so signal 11 gives 139.
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (code == 0) break;  // it handed over or ended cleanly: nothing to undo
      // A non-zero exit restores the previous executable and reports the failure instead of
      // quitting, so this process keeps running.
      if (auto restored = RestorePreviousExecutable(exe); !restored) {
        return FailWrap("update failed and rollback also failed", restored.error());
      }
      return Fail(fmt::format("update failed (rolled back): version {} did not start (exit {})",
                              version, code));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Reached when the child exited with 0 or was still running when the watch ended.
  std::function<void()> quit;
  {
    std::lock_guard lock(mu_);
    quit = quit_;
  }
  // With a quit function set, the app ends through it and Restart returns success; without one the
  // process exits here.
  if (quit) {
    quit();
  } else {
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): the process ends here by design
  }
  return {};
}

}  // namespace nimbra
