/*
 * Reads and writes the window geometry file with raw POSIX calls and nlohmann JSON.
 * LoadWindowState reads the whole file, parses it strictly (each key optional, wrong kinds
 * rejected) and raises width and height to the minimums. Any failure yields the defaults with a
 * warning, except a missing file, which is silent. SaveWindowState creates the directory chain,
 * serialises the keys in a fixed order and replaces the file through a temporary in the same
 * directory, so readers see either the old or the new contents.
 */
#include "backend/config/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/core/result.h"

namespace nimbra {
namespace fs = std::filesystem;
namespace {

// Builds "<op> <path>: <strerror text>" from an errno value captured by the caller.
Error SystemError(const char* op, const fs::path& path, int err) {
  return Error(std::string(op) + " " + path.string() + ": " + std::strerror(err));
}

// The whole file; the error of a missing file says so through `missing`.
Result<std::string> ReadFile(const fs::path& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only ENOENT counts as missing, so a permission error is still logged by LoadWindowState.
    missing = errno == ENOENT;
    return Fail(SystemError("open", path, errno));
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return Fail(SystemError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Reads an optional integer key; a value of the wrong kind or out of range is corrupt.
Status ReadInt(const nlohmann::json& object, const char* key, int& out) {
  auto it = object.find(key);
  // An absent or null key leaves out untouched, so the WindowState default stays.
  if (it == object.end() || it->is_null()) return {};
  if (it->is_number_integer()) {
    auto v = it->get<int64_t>();
    // Integers outside int range, such as 3000000000, are treated as corrupt rather than
    // truncated. 800.0 also fails, because is_number_integer is false for floating values.
    if (v >= INT_MIN && v <= INT_MAX) {
      out = static_cast<int>(v);
      return {};
    }
  }
  return Fail(std::string("json: bad value for \"") + key + "\": " + it->dump());
}

Result<WindowState> ParseWindowState(const std::string& data) {
  // Parsing without exceptions turns malformed text into a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail("json: invalid JSON");
  WindowState state;
  // A file whose entire content is JSON null gives the defaults.
  if (doc.is_null()) return state;
  if (!doc.is_object()) return Fail("json: window state is not an object");
  NIMBRA_TRY(ReadInt(doc, "width", state.width));
  NIMBRA_TRY(ReadInt(doc, "height", state.height));
  NIMBRA_TRY(ReadInt(doc, "x", state.x));
  NIMBRA_TRY(ReadInt(doc, "y", state.y));
  // maximized must be a JSON boolean; 0 or "true" are rejected as corrupt.
  if (auto it = doc.find("maximized"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) return Fail("json: bad value for \"maximized\": " + it->dump());
    state.maximized = it->get<bool>();
  }
  return state;
}

// Writes data to a fresh file next to `path` and renames it over `path`.
Status ReplaceFile(const fs::path& path, const std::string& data) {
  // The temporary sits next to the target, so rename stays within one file system and swaps the
  // file in one step. mkstemp fills in the six Xs in place.
  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(SystemError("create", path, errno));
  // Captures errno first, then closes and deletes the temporary, so a failed save leaves no stray
  // file behind.
  auto fail = [&](const char* op) -> Status {
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(SystemError(op, path, err));
  };
  // mkstemp creates the file 0600; fchmod widens it to 0644 before any data is written.
  if (::fchmod(fd, 0644) != 0) return fail("chmod");
  size_t written = 0;
  // write may store fewer bytes than asked, so the loop continues from the offset reached.
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    written += static_cast<size_t>(n);
  }
  // close can report a deferred write error, so its failure also discards the temporary and never
  // renames.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Fail(SystemError("close", path, err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Fail(SystemError("rename", path, err));
  }
  return {};
}

// Creates dir and its missing parents with 0700; directories that exist keep their permissions.
Status CreateDataDir(const fs::path& dir) {
  std::error_code ec;
  // The error_code is ignored; a path that is not a directory or cannot be checked falls through
  // to mkdir.
  if (fs::is_directory(dir, ec)) return {};
  // Recurses towards the root first. The parent_path() != dir test stops at "/", whose parent is
  // itself.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    NIMBRA_TRY(CreateDataDir(dir.parent_path()));
  }
  // EEXIST is accepted because the directory may appear between the check and mkdir. The next
  // check confirms it is a directory and reports ENOTDIR when a file stands there.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(SystemError("mkdir", dir, errno));
  if (!fs::is_directory(dir, ec)) return Fail(SystemError("mkdir", dir, ENOTDIR));
  return {};
}

}  // namespace

WindowState LoadWindowState(const fs::path& dir, const Logger& logger) {
  // An empty dir means there is no data directory, so the defaults are used without touching the
  // disk.
  if (dir.empty()) return {};
  bool missing = false;
  auto data = ReadFile(dir / kWindowStateFileName, missing);
  if (!data) {
    if (!missing) logger.Warn("failed to read window state", {{"error", data.error()}});
    return {};
  }
  auto state = ParseWindowState(*data);
  if (!state) {
    logger.Warn("corrupt window state file, using defaults", {{"error", state.error()}});
    return {};
  }
  // Only the size is clamped: a saved width of 200 loads as 400, while x and y pass through,
  // negative values included.
  if (state->width < kMinWindowWidth) state->width = kMinWindowWidth;
  if (state->height < kMinWindowHeight) state->height = kMinWindowHeight;
  return *state;
}

void SaveWindowState(const fs::path& dir, int width, int height, int x, int y, bool maximized,
                     const Logger& logger) {
  if (dir.empty()) return;
  if (auto created = CreateDataDir(dir); !created) {
    logger.Warn("failed to create data dir for window state", {{"error", created.error()}});
    return;
  }
  std::string data;
  // Any json exception while building or dumping the document is logged and the save is dropped,
  // leaving the old file untouched.
  try {
    nlohmann::ordered_json doc = {
        {"width", width}, {"height", height}, {"x", x}, {"y", y}, {"maximized", maximized}};
    data = doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    logger.Warn("failed to marshal window state", {{"error", e.what()}});
    return;
  }
  // A failure at any step leaves the previous file in place, since the rename is the last step.
  if (auto saved = ReplaceFile(dir / kWindowStateFileName, data); !saved) {
    logger.Warn("failed to save window state", {{"error", saved.error()}});
  }
}

}  // namespace nimbra
