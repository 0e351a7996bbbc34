/*
 * Lets a test binary run a filtered set of its own tests again in a child process with a
 * controlled credential-store environment. RunSelfWith makes a fresh home directory and copies the
 * parent's environment without the bus, display, home and keyring variables. It adds a marker
 * naming the store, then spawns either a private D-Bus session with an unlocked gnome-keyring or
 * the bare binary with a bus address that leads nowhere. InChildWith reads that marker, so a test
 * can tell whether it is the child for a given store.
 */
#include "support/keyring_session.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

// POSIX requires a program to declare environ itself; it is read below to copy the parent's
// environment.
extern char** environ;

namespace nimbra::testing {
namespace {

constexpr const char* kChildMarker = "NIMBRA_TEST_CREDENTIAL_STORE";

const char* StoreName(CredentialStore store) {
  // Every store other than GnomeKeyring maps to "none".
  return store == CredentialStore::GnomeKeyring ? "gnome-keyring" : "none";
}

}  // namespace

bool InChildWith(CredentialStore store) {
  const char* value = std::getenv(kChildMarker);
  // When the marker is absent, as in an ordinary run, this is false for both stores.
  return value != nullptr && std::strcmp(value, StoreName(store)) == 0;
}

Result<int> RunSelfWith(CredentialStore store, const std::string& gtest_filter) {
  TempDir home;
  std::filesystem::create_directories(home / "data");
  std::filesystem::create_directories(home / "run");
  // permissions replaces the mode by default, so the run directory ends up 0700, the private mode
  // that the XDG base directory rules ask of XDG_RUNTIME_DIR.
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);

  // /proc/self/exe makes this Linux only; it gives the absolute path of the running binary, which
  // posix_spawn needs below.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + gtest_filter;

  std::vector<std::string> env;
  const std::vector<std::string_view> replaced = {
      "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=", "HOME=", "XDG_DATA_HOME=",
      "XDG_RUNTIME_DIR=", "GNOME_KEYRING_CONTROL=", kChildMarker};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (std::ranges::none_of(replaced, [&](std::string_view p) { return entry.starts_with(p); })) {
      env.emplace_back(entry);
    }
  }
  env.push_back(std::string(kChildMarker) + "=" + StoreName(store));
  env.push_back("HOME=" + home.Path().string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());

  std::vector<std::string> args;
  if (store == CredentialStore::GnomeKeyring) {
    // The unlock password must be a newline: with no bytes at all the login collection is never
    // created. The time limit only bounds a broken environment.
    args = {"/usr/bin/timeout", "300", "/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
            "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
            "exec \"$0\" \"$@\"",
            self, filter};
  } else {
    // A bus address that leads nowhere: libsecret must fail, not autolaunch anything.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "run" / "no-bus").string());
    args = {self, filter};
  }

  // argv and envp point into the strings held by args and env, so those vectors must stay alive
  // and unchanged until posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be an absolute path, which both branches
  // give. It returns an error number instead of setting errno.
  if (int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()); rc != 0) {
    return Fail(std::string("spawn ") + argv[0] + ": " + std::strerror(rc));
  }
  int status = 0;
  // A signal that interrupts the wait is not a failure, so the wait is repeated after EINTR.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(std::string("wait for child: ") + std::strerror(errno));
  }
  // For example 0 when the child's tests passed, nonzero when any failed, and 124 from timeout
  // when the 300 s limit ran out.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return Fail("child ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace nimbra::testing
