/*
 * Allows one running instance per data directory by holding an exclusive flock on a lock file
 * inside it. If the directory is missing, it is created with owner-only permissions.
 */
#include "server/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace nimbra {
namespace fs = std::filesystem;

Result<std::unique_ptr<InstanceLock>> InstanceLock::TryAcquire(const fs::path& dir, Outcome& outcome) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return Fail(fmt::format("create data dir: {}", ec.message()));
    // The directory will hold mail and the instance's access token: this user's eyes only.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  const fs::path path = dir / kInstanceLockFileName;
  // Mode 0600 applies only when the file is created here.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("open instance lock: {}", std::strerror(errno)));
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int saved = errno;
    ::close(fd);
    // A lock held by another process is not an error: the call succeeds with a null pointer and
    // HeldElsewhere.
    if (saved == EWOULDBLOCK) {
      outcome = Outcome::HeldElsewhere;
      return std::unique_ptr<InstanceLock>();
    }
    return Fail(fmt::format("lock instance: {}", std::strerror(saved)));
  }
  outcome = Outcome::Acquired;
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing the descriptor releases the lock, but the lock file itself stays.
InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace nimbra
