// Program entry: the desktop window (no arguments), the headless server (`serve`) or one call of
// a bound method (`call`). Every mode runs the same back end behind the same loopback transport.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/app.h"
#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/database/data_dir.h"
#include "backend/version/version.h"
#include "server/headless_application.h"
#include "server/instance_client.h"
#include "server/instance_file.h"
#include "server/instance_lock.h"
#include "server/loopback_server.h"
#include "server/served_app.h"
#include "server/signal_watcher.h"
#ifdef NIMBRA_HAVE_SHELL
#include "shell/desktop_shell.h"
#endif

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Exit codes: 0 for success, 1 for a failure while running, 2 for a command line that could not be
// understood.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// How long a starting process waits for the running instance to publish its instance file.
constexpr auto kFindInstanceFor = std::chrono::seconds(30);
// Used both while looking for the running instance and while a restarted version waits for the
// lock; with the 30 s limit that is up to about 300 tries.
constexpr auto kFindInstanceEvery = std::chrono::milliseconds(100);

constexpr const char* kUsage =
    "usage: nimbramail                      open the desktop window\n"
    "       nimbramail serve [--port N]     serve the user interface on 127.0.0.1\n"
    "       nimbramail call METHOD [JSON-ARG ...]\n"
    "                                       call one method and print its JSON result\n";

// Built first in every mode; each later step checks data_dir for emptiness before relying on it.
struct Program {
  std::shared_ptr<Logger> logger;
  fs::path data_dir;  // empty when it could not be determined
  WindowState window_state;
};

// Logging set-up, the start line, the data directory and the saved window geometry.
Program StartProgram(std::string_view phase, Logger::Sink sink) {
  Program program;
  const bool dev = IsDevelopmentBuild();
  // A development build logs at Debug level as text, a release at Info level as JSON.
  program.logger = std::make_shared<Logger>(dev ? LogLevel::Debug : LogLevel::Info,
                                            dev ? Logger::Format::Text : Logger::Format::Json, dev,
                                            std::move(sink));
  SetDefaultLogger(program.logger);
  program.logger->Info("NimbraMail starting", {{"phase", phase}, {"version", Version()}});
  if (auto dir = AppDataDir(); dir) {
    program.data_dir = *dir;
  } else {
    program.logger->Warn("could not determine data dir, using default window size",
                         {{"error", dir.error()}});
  }
#ifndef NIMBRA_WINDOW_STATE_PENDING
  program.window_state = LoadWindowState(program.data_dir.string(), *program.logger);
#endif
  return program;
}

Logger::Sink StderrSink() {
  // Each log line goes to standard error with a newline, leaving standard output free for the call
  // result.
  return [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  };
}

// The instance holding the lock, once it has published where it listens. Also reports when the
// lock became free meanwhile (the other process ended), through `lock`.
Result<InstanceInfo> FindRunningInstance(const Program& program,
                                         std::unique_ptr<InstanceLock>* lock = nullptr) {
  // The lock holder may not have written its instance file yet, so the file is polled until the
  // deadline.
  const auto deadline = std::chrono::steady_clock::now() + kFindInstanceFor;
  while (true) {
    if (auto info = ReadInstanceFile(program.data_dir); info) return info;
    // Only a caller that passes lock also checks whether the other process has gone; if so it gets
    // the lock, and the failure tells it to answer the call itself, which it sees from lock being
    // set.
    if (lock != nullptr) {
      InstanceLock::Outcome outcome{};
      auto acquired = InstanceLock::TryAcquire(program.data_dir, outcome);
      if (!acquired) return std::unexpected(acquired.error());
      if (outcome == InstanceLock::Outcome::Acquired) {
        *lock = std::move(*acquired);
        return Fail("instance ended");
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Fail("another NimbraMail holds the data directory but does not answer");
    }
    std::this_thread::sleep_for(kFindInstanceEvery);
  }
}

// A second `nimbramail`: the running one shows its window, this one ends.
int HandOverToRunningInstance(const Program& program) {
  // Without a lock argument this only waits for the instance file.
  auto info = FindRunningInstance(program);
  if (!info) {
    program.logger->Error("could not reach the running instance", {{"error", info.error()}});
    return kExitError;
  }
  if (auto shown = AskInstanceToShowWindow(*info); !shown) {
    program.logger->Error("could not reach the running instance", {{"error", shown.error()}});
    return kExitError;
  }
  program.logger->Info("NimbraMail is already running; its window was asked to show");
  return kExitOk;
}

enum class WhenRunning { HandOver, Refuse };

// Takes the single-instance lock. Returns the exit code when this process must not go on.
std::optional<int> TakeInstanceLock(const Program& program, WhenRunning when_running,
                                    std::unique_ptr<InstanceLock>& lock) {
  if (program.data_dir.empty()) return std::nullopt;  // start-up reports the missing directory
  InstanceLock::Outcome outcome{};
  auto acquired = InstanceLock::TryAcquire(program.data_dir, outcome);
  // Started by the version this one replaced: it ends right after starting us, so wait for its
  // lock instead of handing over to it.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
  if (const char* after_update = std::getenv("NIMBRAMAIL_AFTER_UPDATE"); after_update != nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + kFindInstanceFor;
    // The wait stops early on a TryAcquire error or a freed lock; after 30 s the last outcome is
    // handled as usual.
    while (acquired && outcome == InstanceLock::Outcome::HeldElsewhere &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kFindInstanceEvery);
      acquired = InstanceLock::TryAcquire(program.data_dir, outcome);
    }
  }
  if (!acquired) {
    program.logger->Error("single-instance lock failed", {{"error", acquired.error()}});
    return kExitError;
  }
  if (outcome == InstanceLock::Outcome::Acquired) {
    lock = std::move(*acquired);
    return std::nullopt;
  }
  // Handing over ends this process too, with 0 once the other window was asked to show; a returned
  // exit code never means carry on.
  if (when_running == WhenRunning::HandOver) return HandOverToRunningInstance(program);
  std::fprintf(stderr, "NimbraMail is already running for %s; use that instance or stop it first\n",
               program.data_dir.c_str());
  return kExitError;
}

// The file carries the port, the access token and this process id, so a later `nimbramail` or
// `call` can reach this instance.
std::unique_ptr<InstanceFile> PublishInstance(const Program& program, const LoopbackServer& server) {
  if (program.data_dir.empty()) return nullptr;
  Status written;
  auto file = std::make_unique<InstanceFile>(
      program.data_dir, InstanceInfo{server.Port(), server.Token(), static_cast<long>(getpid())},
      written);
  // A write failure is only logged and serving goes on.
  if (!written) {
    program.logger->Warn("could not write the instance file", {{"error", written.error()}});
  }
  return file;
}

int RunServe(const Program& program, int port, WhenRunning when_running) {
  std::unique_ptr<InstanceLock> lock;
  // The lock stays in this frame, held until RunServe returns.
  if (auto exit_code = TakeInstanceLock(program, when_running, lock)) return *exit_code;

  App app(program.logger, program.window_state, program.data_dir.string());
  LoopbackServer server(program.logger, app.Methods());
  HeadlessApplication headless(&server.Events());
  app.SetApp(&headless);
  server.SetShowWindowHandler([&app] { app.ShowWindow(); });
  ServedApp served(app, server);
  // Listening comes first and the instance file is written only after the services started too, so
  // other processes never find a port that is not served yet.
  if (auto listening = served.Listen(port); !listening) {
    program.logger->Error("error running application", {{"error", listening.error()}});
    return kExitError;
  }
  if (auto started = served.StartServices(); !started) {
    program.logger->Error("error running application", {{"error", started.error()}});
    app.SetApp(nullptr);
    return kExitError;
  }
  auto instance = PublishInstance(program, server);
  // Only the port: the one URL on the output is the printed one that carries the token.
  program.logger->Info("serving the user interface", {{"port", server.Port()}});
  // The URL with its token goes only to standard output, never through the logger.
  std::printf("%s\n", server.PageUrl().c_str());
  std::fflush(stdout);

  {
    // The watcher lives only for the wait; a termination signal makes headless quit, which ends
    // WaitForQuit.
    SignalWatcher signals([&headless] { headless.Quit(); });
    headless.WaitForQuit();
  }
  instance.reset();  // a second `nimbramail` must not find an instance that no longer answers
  // Teardown runs in reverse of set-up: after the instance file, the services stop and then the
  // app loses its host.
  served.Stop();
  app.SetApp(nullptr);
  return kExitOk;
}

#ifdef NIMBRA_HAVE_SHELL
int RunDesktop(const Program& program) {
  std::unique_ptr<InstanceLock> lock;
  // The desktop mode always hands over to a running instance.
  if (auto exit_code = TakeInstanceLock(program, WhenRunning::HandOver, lock)) return *exit_code;

  App app(program.logger, program.window_state, program.data_dir.string());
  LoopbackServer server(program.logger, app.Methods());
  server.SetShowWindowHandler([&app] { app.ShowWindow(); });
  ServedApp served(app, server);
  if (auto listening = served.Listen(0); !listening) {
    program.logger->Error("error running application", {{"error", listening.error()}});
    return kExitError;
  }
  // The window is built only after Listen, because its URL and its origin both contain the port.
  DesktopShell shell(program.logger, server.Events(),
                     {.is_quitting = [&app] { return app.IsQuitting(); },
                      .save_geometry = [&app] { app.SaveWindowGeometry(); },
                      .show = [&app] { app.ShowWindow(); },
                      .quit = [&app] { app.QuitApp(); }});
  app.SetApp(&shell);
  app.SetWindow(&shell);
  const WindowState& state = program.window_state;
  shell.Build({.title = std::string(AppTitle()),
               .url = server.PageUrl(),
               .origin = fmt::format("http://{}:{}", LoopbackServer::kHost, server.Port()),
               .width = state.width,
               .height = state.height,
               .x = state.x,
               .y = state.y,
               .maximized = state.maximized});

  // Services start after the window exists; on failure the window and host are detached in reverse
  // of how they were attached.
  if (auto started = served.StartServices(); !started) {
    program.logger->Error("error running application", {{"error", started.error()}});
    app.SetWindow(nullptr);
    app.SetApp(nullptr);
    return kExitError;
  }
  auto instance = PublishInstance(program, server);
  {
    SignalWatcher signals([&shell] { shell.Quit(); });
    shell.Run();
  }
  instance.reset();
  // Geometry is saved after the window loop ends and before the services stop.
  app.SaveWindowGeometry();
  served.Stop();
  app.SetWindow(nullptr);
  app.SetApp(nullptr);
  return kExitOk;
}
#endif

int PrintCallResult(const Result<json>& result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().Text().c_str());
    return kExitError;
  }
  // Indented by two spaces, with non-ASCII text left as it is and invalid UTF-8 replaced instead
  // of making dump throw.
  std::printf("%s\n", result->dump(2, ' ', false, json::error_handler_t::replace).c_str());
  return kExitOk;
}

int RunCall(const Program& program, const std::string& method, const json& args) {
  if (program.data_dir.empty()) {
    std::fprintf(stderr, "no data directory: set APPDATA\n");
    return kExitError;
  }
  InstanceLock::Outcome outcome{};
  // The lock decides where the call runs: free means in this process, held elsewhere means by the
  // running instance over the loopback transport.
  auto acquired = InstanceLock::TryAcquire(program.data_dir, outcome);
  if (!acquired) {
    std::fprintf(stderr, "%s\n", acquired.error().Text().c_str());
    return kExitError;
  }
  // Held until RunCall returns, so an in-process call runs with the data directory locked.
  std::unique_ptr<InstanceLock> lock = std::move(*acquired);
  if (outcome == InstanceLock::Outcome::HeldElsewhere) {
    auto info = FindRunningInstance(program, &lock);
    if (info) return PrintCallResult(CallInstance(*info, method, args));
    // A null lock means the instance neither answered nor ended, so the search's error is
    // reported.
    if (!lock) {
      std::fprintf(stderr, "%s\n", info.error().Text().c_str());
      return kExitError;
    }
    // The other instance ended while we looked for it: answer in-process after all.
  }

  // Nobody runs: start the back end here, without background work, for this one call.
  App app(program.logger, program.window_state, program.data_dir.string());
  HeadlessApplication headless(nullptr);
  app.SetApp(&headless);
  auto [ctx, cancel] = Context::WithCancel(Context());
  // Background managers are left off, since the process ends after this one call.
  if (auto started = app.ServiceStartup(ctx, {.start_background_managers = false}); !started) {
    std::fprintf(stderr, "%s\n", started.error().Text().c_str());
    // Cancelled before ServiceShutdown, the same order as after a successful call.
    cancel();
    app.ServiceShutdown();
    return kExitError;
  }
  int exit_code = PrintCallResult(app.Methods().Call(method, args));
  cancel();
  app.ServiceShutdown();
  app.SetApp(nullptr);
  return exit_code;
}

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");              // NOLINT(concurrency-mt-unsafe)
  const char* wayland = std::getenv("WAYLAND_DISPLAY");  // NOLINT(concurrency-mt-unsafe)
  // Either X11 or Wayland counts, but only with a non-empty value.
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

int Main(const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  // A bad `call` command line prints only the usage, since the arguments are checked before
  // logging starts.
  if (!args.empty() && args[0] == "call") {
    if (args.size() < 2) {
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
    json call_args = json::array();
    for (size_t i = 2; i < args.size(); ++i) {
      // Parsed without exceptions, so invalid JSON comes back discarded. Arguments are numbered
      // from 1, so args[2] is argument 1; a bare word such as hello fails and must be written
      // '"hello"'.
      json arg = json::parse(args[i], nullptr, false);
      if (arg.is_discarded()) {
        std::fprintf(stderr, "argument %zu is not JSON (quote text arguments: '\"text\"')\n", i - 1);
        return kExitUsage;
      }
      call_args.push_back(std::move(arg));
    }
    // The answer goes to standard output; log lines must not mix into it.
    Program program = StartProgram("loopback call", StderrSink());
    return RunCall(program, args[1], call_args);
  }

  // Only the serve and desktop modes reach this; the call mode returned above without it.
  BlockTerminationSignals();
  if (!args.empty() && args[0] == "serve") {
    int port = 0;
    for (size_t i = 1; i < args.size(); ++i) {
      std::string value;
      // Accepts "--port 8080" and "--port=8080", 7 being the length of "--port="; a repeated flag
      // overwrites the earlier value.
      if (args[i] == "--port" && i + 1 < args.size()) {
        value = args[++i];
      } else if (args[i].starts_with("--port=")) {
        value = args[i].substr(7);
      } else {
        std::fputs(kUsage, stderr);
        return kExitUsage;
      }
      char* end = nullptr;
      long parsed = std::strtol(value.c_str(), &end, 10);
      // strtol must use up the whole value: "80x" stops at x and "0" is below range, so both are
      // refused.
      if (value.empty() || *end != '\0' || parsed < 1 || parsed > 65535) {
        std::fprintf(stderr, "--port needs a number from 1 to 65535\n");
        return kExitUsage;
      }
      port = static_cast<int>(parsed);
    }
    Program program = StartProgram("loopback HTTP", Logger::StdoutSink());
    return RunServe(program, port, WhenRunning::Refuse);
  }
  if (!args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

#ifdef NIMBRA_HAVE_SHELL
  // The window is tried only when a display variable is set and the shell can open that display.
  if (HasDisplay() && DesktopShell::OpenDisplay()) {
    Program program = StartProgram("GTK 3 + WebKitGTK 4.1", Logger::StdoutSink());
    return RunDesktop(program);
  }
#endif
  Program program = StartProgram("loopback HTTP", Logger::StdoutSink());
  program.logger->Warn(HasDisplay() ? "cannot open the display; running as `nimbramail serve`"
                                    : "no display (DISPLAY and WAYLAND_DISPLAY are unset); running as `nimbramail serve`");
  // Unlike an explicit `serve`, this fallback hands over to a running instance, as the desktop
  // mode does.
  return RunServe(program, 0, WhenRunning::HandOver);
}

}  // namespace
}  // namespace nimbra

int main(int argc, char** argv) {
  // argv[0] is dropped, so Main sees the subcommand first.
  std::vector<std::string> args(argv + 1, argv + argc);
  return nimbra::Main(args);
}
