/*
 * Swaps the program's executable file for a new version and back, and starts a process from one.
 * ReplaceExecutable copies the new version beside the running file as ".incoming", renames the
 * running file to ".previous", then renames the copy into place, undoing the earlier steps when a
 * later one fails. RestorePreviousExecutable renames ".previous" back, and StartExecutable spawns
 * a file with the current environment plus extra entries. RunningExecutablePath supplies the path
 * these calls take as `exe`.
 */
#include "backend/platform/executable_swap.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace nimbra {
namespace fs = std::filesystem;

namespace {

std::string ErrnoText(int err) { return std::generic_category().message(err); }

// Copies src to dst (created fresh, mode 0755) and flushes it to disk.
Status CopyExecutable(const fs::path& src, const fs::path& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(fmt::format("open the new version: {}", ErrnoText(errno)));
  // O_EXCL makes the open fail if dst exists, so the copy always starts from an empty file;
  // ReplaceExecutable removes any leftover first.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return Fail(fmt::format("create {}: {}", dst.filename().string(), ErrnoText(err)));
  }
  char buffer[1 << 16];
  Status status;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      status = Fail(fmt::format("read the new version: {}", ErrnoText(errno)));
      break;
    }
    for (ssize_t done = 0; done < n;) {
      // The inner loop repeats until all `n` bytes are written, since write may take fewer; EINTR
      // retries without advancing.
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        status = Fail(fmt::format("write {}: {}", dst.filename().string(), ErrnoText(errno)));
        break;
      }
      done += w;
    }
    // Carries a write failure out of the inner loop to stop reading as well.
    if (!status) break;
  }
  // fchmod sets the mode again because the 0755 given to open is reduced by the process umask.
  if (status && ::fchmod(out, 0755) != 0) status = Fail(fmt::format("chmod: {}", ErrnoText(errno)));
  if (status && ::fsync(out) != 0) status = Fail(fmt::format("fsync: {}", ErrnoText(errno)));
  ::close(in);
  // A close error counts only if nothing failed before, so the first cause is the one reported.
  if (::close(out) != 0 && status) status = Fail(fmt::format("close: {}", ErrnoText(errno)));
  if (!status) {
    std::error_code ignored;
    // On any failure the partial copy is removed, so a half-written file is never left behind.
    fs::remove(dst, ignored);
  }
  return status;
}

}  // namespace

Result<fs::path> RunningExecutablePath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(fmt::format("get executable path: {}", ec.message()));
  fs::path resolved = fs::canonical(exe, ec);
  if (ec) return Fail(fmt::format("get executable path: {}", ec.message()));
  return resolved;
}

fs::path PreviousExecutablePath(const fs::path& exe) {
  fs::path previous = exe;
  previous += ".previous";
  return previous;
}

Status ReplaceExecutable(const fs::path& exe, const fs::path& replacement) {
  fs::path incoming = exe;
  incoming += ".incoming";
  std::error_code ec;
  // Clears an old .incoming so the exclusive create in CopyExecutable can succeed.
  fs::remove(incoming, ec);  // a leftover of an interrupted update
  if (auto copied = CopyExecutable(replacement, incoming); !copied) {
    return FailWrap("update failed (rolled back)", copied.error());
  }
  const fs::path previous = PreviousExecutablePath(exe);
  // Renaming keeps the running file's content as .previous; any older .previous is replaced.
  fs::rename(exe, previous, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(incoming, ignored);
    return Fail(
        fmt::format("update failed (rolled back): keep the running version: {}", ec.message()));
  }
  // Only this rename puts the new version under the executable's name; until then the old file is
  // either in place or in .previous.
  fs::rename(incoming, exe, ec);
  if (!ec) return {};
  const std::string cause = ec.message();
  std::error_code ignored;
  fs::remove(incoming, ignored);
  std::error_code undo;
  // Moves the old version back so the executable's name is never left empty when the swap fails.
  fs::rename(previous, exe, undo);
  if (undo) {
    return Fail(fmt::format("update failed and rollback also failed: {} (after: {})",
                            undo.message(), cause));
  }
  return Fail(fmt::format("update failed (rolled back): {}", cause));
}

Status RestorePreviousExecutable(const fs::path& exe) {
  std::error_code ec;
  // Fails when no .previous exists, e.g. before any ReplaceExecutable.
  fs::rename(PreviousExecutablePath(exe), exe, ec);
  if (ec) return Fail(fmt::format("restore the previous version: {}", ec.message()));
  return {};
}

Result<int> StartExecutable(const fs::path& exe, const std::vector<std::string>& argv,
                            const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text;
  // The child gets this process's environment followed by `extra_env`.
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& entry : extra_env) env_text.push_back(entry);
  std::vector<char*> env;
  // Pointers are taken only after env_text is complete, so no reallocation can invalidate them.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  // An empty argv runs the file with its own path as the only argument.
  std::vector<std::string> args = argv.empty() ? std::vector<std::string>{exe.string()} : argv;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, arg_ptrs.data(), env.data());
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) return Fail(fmt::format("relaunch: {}", ErrnoText(rc)));
  return static_cast<int>(pid);
}

}  // namespace nimbra
