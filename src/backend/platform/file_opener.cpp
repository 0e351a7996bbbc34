#include "backend/platform/file_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

extern char** environ;  // NOLINT: POSIX declares it nowhere

namespace nimbra {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOpener = "xdg-open";

// The opener may live as long as the application it starts; reap it whenever it ends so it
// never lingers as a zombie.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Status OpenFileWithOS(const fs::path& path) {
  std::error_code ec;
  // Absolute, so that a name starting with "-" can never read as an option of the opener.
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return Fail(fmt::format("open file: {}", ec.message()));
  if (!fs::is_regular_file(absolute, ec)) {
    return Fail(fmt::format("open file: {} is not an existing file", absolute.string()));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Our sockets and database files must not live on in the opened application.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::string opener = kOpener;
  std::string argument = absolute.string();
  char* argv[] = {opener.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, kOpener, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(fmt::format("open file: start {}: {}", kOpener, std::strerror(rc)));
  ReapLater(pid);
  return {};
}

}  // namespace nimbra
