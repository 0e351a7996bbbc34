// One running instance per data directory: an exclusive flock on dir/instance.lock, held for the
// life of the process (the kernel drops it when the process ends, however it ends).
#pragma once

#include <filesystem>
#include <memory>

#include "backend/core/result.h"

namespace nimbra {

class InstanceLock {
 public:
  enum class Outcome { Acquired, HeldElsewhere };

  // Creates the directory (0700) when needed. Fails only when the lock file cannot be opened.
  static Result<std::unique_ptr<InstanceLock>> TryAcquire(const std::filesystem::path& dir,
                                                          Outcome& outcome);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

inline constexpr const char* kInstanceLockFileName = "instance.lock";

}  // namespace nimbra
