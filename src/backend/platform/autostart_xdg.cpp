// AutostartService over the XDG autostart directory.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "backend/platform/autostart.h"

namespace nimbra {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryName = "nimbramail.desktop";

// The default for AutostartOptions::env: an unset variable reads as "", which EntryPath treats the
// same as an empty one.
std::string ProcessVariable(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  return value != nullptr ? value : "";
}

// The default for AutostartOptions::executable: the link target of /proc/self/exe, then made
// canonical so any further symbolic links and relative parts are resolved before it goes into the
// entry.
Result<fs::path> RunningExecutable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(fmt::format("get executable path: {}", ec.message()));
  fs::path resolved = fs::canonical(exe, ec);
  if (ec) return Fail(fmt::format("resolve symlinks: {}", ec.message()));
  return resolved;
}

// Text of a desktop-entry string value: a backslash is written as two.
std::string EscapeStringValue(std::string_view text) {
  // For example a\b becomes a\\b; every other byte is kept unchanged.
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class XdgAutostart final : public AutostartService {
 public:
  XdgAutostart(std::shared_ptr<Logger> logger, AutostartOptions options)
      : logger_(std::move(logger)), options_(std::move(options)) {
    // Empty hooks fall back to the process environment and /proc/self/exe, so the rest of the
    // class can call both without checking.
    if (!options_.env) options_.env = ProcessVariable;
    if (!options_.executable) options_.executable = RunningExecutable;
  }

  Result<bool> IsEnabled() override {
    auto entry = EntryPath();
    if (!entry) return Fail(entry.error());
    std::error_code ec;
    // True for any file at the path, whatever it contains.
    bool exists = fs::exists(*entry, ec);
    if (ec) return Fail(fmt::format("read autostart entry: {}", ec.message()));
    return exists;
  }

  Status Enable() override {
    // Every check that can fail without touching the disk runs first (development mode,
    // executable, Exec text, entry path), so a refused Enable creates neither the directory nor a
    // file.
    if (options_.development) return Fail("autostart is not available in development mode");
    auto exe = options_.executable();
    if (!exe) return Fail(exe.error());
    auto exec = DesktopEntryExec(*exe);
    if (!exec) return Fail(exec.error());
    auto entry = EntryPath();
    if (!entry) return Fail(entry.error());
    std::error_code ec;
    // Creates autostart and any missing parents; a directory that already exists is no error.
    fs::create_directories(entry->parent_path(), ec);
    if (ec) return Fail(fmt::format("open autostart directory: {}", ec.message()));
    NIMBRA_TRY(WriteAtomically(*entry, EntryText(*exec)));
    logger_->Info("autostart enabled", {{"exe", exe->string()}});
    return {};
  }

  Status Disable() override {
    auto entry = EntryPath();
    if (!entry) return Fail(entry.error());
    std::error_code ec;
    // fs::remove reports a missing file by returning false, not through `ec`, so only real
    // failures reach the check below.
    fs::remove(*entry, ec);  // an entry that is not there is no error
    if (ec) return Fail(fmt::format("delete autostart entry: {}", ec.message()));
    logger_->Info("autostart disabled");
    return {};
  }

 private:
  Result<fs::path> EntryPath() const {
    fs::path base;
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    if (fs::path xdg = options_.env("XDG_CONFIG_HOME"); !xdg.empty() && xdg.is_absolute()) {
      base = xdg;
    } else if (fs::path home = options_.env("HOME"); !home.empty()) {
      base = home / ".config";
    } else {
      return Fail("open autostart directory: neither XDG_CONFIG_HOME nor HOME is set");
    }
    return base / "autostart" / kEntryName;
  }

  static std::string EntryText(const std::string& exec) {
    // The only value filled in is Exec, already quoted and escaped by DesktopEntryExec.
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=NimbraMail\n"
        "Comment=Mail, calendar and planner\n"
        "Exec={}\n"
        "Icon=nimbramail\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec);
  }

  // A temporary file beside the entry, flushed to disk, then renamed over it.
  static Status WriteAtomically(const fs::path& entry, const std::string& text) {
    fs::path temp = entry;
    // The temporary file sits in the same directory, so the rename stays within one file system;
    // the process id in its name keeps temporary files of different processes apart.
    temp += fmt::format(".{}.tmp", ::getpid());
    {
      // The inner scope closes the stream before the rename, so the whole text is in the file when
      // it takes the entry's name.
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
      // Flushing pushes the buffered text to the file so that a write failure shows in the stream
      // state checked next.
      out.flush();
      if (!out) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return Fail(fmt::format("write autostart entry: cannot write {}", temp.string()));
      }
    }
    std::error_code ec;
    // rename replaces any existing entry in one step, so a reader sees either the old entry or the
    // new one.
    fs::rename(temp, entry, ec);
    if (ec) {
      std::error_code ignored;
      // A failed rename removes the temporary file so no leftover stays in the autostart
      // directory.
      fs::remove(temp, ignored);
      return Fail(fmt::format("write autostart entry: {}", ec.message()));
    }
    return {};
  }

  const std::shared_ptr<Logger> logger_;
  AutostartOptions options_;
};

}  // namespace

Result<std::string> DesktopEntryExec(const fs::path& path) {
  const std::string text = path.string();
  // Rejects an empty or relative path before any escaping.
  if (text.empty() || !path.is_absolute()) return Fail("get executable path: not an absolute path");
  // Line breaks are refused because a desktop entry is line-based and no escape below can carry
  // one.
  if (text.find_first_of("\n\r") != std::string::npos) {
    return Fail("get executable path: a line break cannot stand in a desktop entry");
  }
  // The path is one quoted argument: inside quotes ", `, $ and \ are escaped with a backslash,
  // and a % is doubled so the launcher expands no field code. The result is then a string value,
  // whose own escaping doubles every backslash again.
  std::string quoted = "\"";
  for (char c : text) {
    // For example /opt/a$b becomes "/opt/a\$b" here, and after EscapeStringValue "/opt/a\\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // For example /opt/50%/app becomes /opt/50%%/app, so no %f or %u field code can form.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return EscapeStringValue(quoted);
}

std::unique_ptr<AutostartService> MakeAutostartService(std::shared_ptr<Logger> logger,
                                                       AutostartOptions options) {
  return std::make_unique<XdgAutostart>(std::move(logger), std::move(options));
}

}  // namespace nimbra
