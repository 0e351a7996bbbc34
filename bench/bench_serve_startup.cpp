// Start-up time of `nimbramail serve`: from starting the process with a fresh data directory
// (database created and migrated) to the first answered method call over the loopback server.
// The binary is found next to this one (../src/nimbramail) or through NIMBRA_BINARY.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>

extern char** environ;  // NOLINT: POSIX declares it nowhere

namespace {

namespace fs = std::filesystem;

fs::path Binary() {
  if (const char* path = std::getenv("NIMBRA_BINARY")) return path;  // NOLINT(concurrency-mt-unsafe)
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "src" / "nimbramail";
}

struct Started {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Starts `serve` and reads its standard output up to the printed URL.
Started StartServe(const fs::path& binary, const fs::path& appdata) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string bin = binary.string();
  std::string serve = "serve";
  char* argv[] = {bin.data(), serve.data(), nullptr};
  ::setenv("APPDATA", appdata.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  Started started;
  if (::posix_spawn(&started.pid, bin.c_str(), &actions, nullptr, argv, environ) != 0) {
    throw std::runtime_error("spawn " + bin);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  while (true) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("serve ended before printing its URL: " + text);
    text.append(buf, static_cast<size_t>(n));
    size_t at = text.find(kPrefix);
    if (at == std::string::npos) continue;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) continue;
    std::string url = text.substr(at, end - at);
    started.port = std::stoi(url.substr(kPrefix.size()));
    started.token = url.substr(url.find("token=") + 6);
    break;
  }
  ::close(out[0]);  // later log lines fail with EPIPE: the caller ignores SIGPIPE, and so does the child
  return started;
}

void BM_ServeStartupToFirstCall(benchmark::State& state) {
  const fs::path binary = Binary();
  // Inherited by the child through exec: a later log line into the closed pipe must not end it.
  ::signal(SIGPIPE, SIG_IGN);
  for (auto _ : state) {
    char templ[] = "/tmp/nimbra-bench-XXXXXX";
    const fs::path appdata = ::mkdtemp(templ);
    const auto begin = std::chrono::steady_clock::now();
    Started started = StartServe(binary, appdata);
    httplib::Client client("127.0.0.1", started.port);
    client.set_bearer_token_auth(started.token);
    auto res = client.Post("/api/GetAppVersion", "[]", "application/json");
    const auto end = std::chrono::steady_clock::now();
    if (!res || res->status != 200) state.SkipWithError("first call failed");
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    ::kill(started.pid, SIGTERM);
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    fs::remove_all(appdata);
  }
}
BENCHMARK(BM_ServeStartupToFirstCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
