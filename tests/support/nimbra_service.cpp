/*
 * Runs the Python test service as a child process and talks to it. The constructor calls Start and
 * the destructor calls Stop. Start forks and execs the script with the certificate, key, salt and
 * teams, then reads one line from the child's standard output to learn its port; Stop signals the
 * child and reaps it. Control sends HTTPS requests to the service's /_control/ endpoints, and
 * Fault, Requests and Reset wrap it.
 */
#include "support/nimbra_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "backend/core/context.h"
#include "backend/services/nimbra_api_http.h"
#include "backend/version/service_settings.h"
#include "support/build_paths.h"
#include "support/test_ca.h"

namespace nimbra::testing {
namespace {

// Aborting ends the whole test binary at once, instead of letting tests run against a service that
// is not there.
[[noreturn]] void DieService(const std::string& why) {
  std::cerr << "nimbra test service: " << why << std::endl;
  std::abort();
}

}  // namespace

NimbraService::NimbraService(std::vector<ServiceTeam> teams, std::string secret)
    : teams_(std::move(teams)), secret_(std::move(secret)) {
  Start();
}

NimbraService::~NimbraService() { Stop(); }

std::string NimbraService::BaseURL() const { return fmt::format("https://127.0.0.1:{}", port_); }

void NimbraService::Start() {
  const auto& cert = TestCA::Get().ServerCertificate();
  const std::string script =
      (SourceDir() / "tests/support/nimbra_service/nimbra_service.py").string();
  // On the first start port_ is 0. After a Stop it still holds the port that the service reported,
  // so a restart asks for that same port.
  std::vector<std::string> args = {"/usr/bin/python3",
                                   script,
                                   "--port",
                                   std::to_string(port_),
                                   "--cert",
                                   cert.cert.string(),
                                   "--key",
                                   cert.key.string(),
                                   "--salt",
                                   std::string(ServiceKeySalt()),
                                   "--control"};
  for (const auto& team : teams_) {
    args.push_back("--team");
    // Each team goes to the script as one "id:token:name" argument.
    args.push_back(team.id + ":" + team.token + ":" + team.name);
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The string is built before the fork, because putenv keeps the pointer and not a copy; the
  // child's copy of this string lives until execv replaces the process.
  std::string env_secret = "NIMBRAMAIL_API_SECRET=" + secret_;

  int out[2];
  // O_CLOEXEC closes both pipe ends in the child at exec, while the descriptor that dup2 makes as
  // standard output does not inherit that flag, so only stdout stays connected.
  if (pipe2(out, O_CLOEXEC) != 0) DieService("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) DieService("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    putenv(env_secret.data());
    execv(argv[0], argv.data());
    // When execv fails, the child exits with 127; the parent then reads end of file and dies with
    // "exited before it was ready".
    _exit(127);
  }
  pid_ = pid;
  // Closing the parent's copy of the write end makes read return 0 once the child exits, instead
  // of blocking.
  close(out[1]);
  // The READY line comes once the socket listens; the deadline only bounds a service that never
  // comes up.
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  // Reads until a newline arrives. A chunk may hold more than the first line, but sscanf below
  // only parses its start.
  while (line.find('\n') == std::string::npos) {
    if (poll(&pfd, 1, 30'000) <= 0) DieService("no READY line within 30 s");
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) DieService("exited before it was ready");
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // For example "READY 45123\n" sets port_ to 45123.
  if (std::sscanf(line.c_str(), "READY %d", &port_) != 1) DieService("unexpected line: " + line);
}

void NimbraService::Stop() {
  // A pid_ of zero or less means no child is running, so calling Stop twice, or the destructor
  // after Stop, does nothing.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

nlohmann::json NimbraService::Control(const std::string& what, const nlohmann::json& body) const {
  // A null body sends a GET with an empty body, and any other body POSTs its JSON text; that is
  // why Reset passes an empty object.
  ServiceRequest request{.method = body.is_null() ? "GET" : "POST",
                         .url = BaseURL() + "/_control/" + what,
                         .body = body.is_null() ? "" : body.dump()};
  auto answer = SendServiceRequest(Context(), request, std::chrono::seconds(30));
  if (!answer) DieService("control " + what + ": " + answer.error().Text());
  // nlohmann::json::parse throws when the answer is not JSON.
  return nlohmann::json::parse(answer->body);
}

void NimbraService::Fault(const std::string& match, const std::string& mode, int times,
                          double seconds) {
  Control("fault", {{"match", match}, {"mode", mode}, {"times", times}, {"seconds", seconds}});
}

std::vector<nlohmann::json> NimbraService::Requests() const {
  // get throws when the answer is not an array.
  return Control("requests").get<std::vector<nlohmann::json>>();
}

void NimbraService::Reset() const { Control("reset", nlohmann::json::object()); }

}  // namespace nimbra::testing
