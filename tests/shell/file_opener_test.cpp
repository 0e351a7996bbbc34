// Opening a file with the desktop's default application, through the real xdg-open and a desktop
// entry that records what it was given.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backend/platform/file_opener.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for the life of the object and puts the old values back.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::optional<std::string>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) Set(name, value);
  }

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A desktop entry registered as the text/plain handler in private XDG directories. The handler
// writes its argument count and arguments, one per line, into a FIFO the test reads.
class RecordingHandler {
 public:
  RecordingHandler() {
    fs::create_directories(dir_ / "data" / "applications");
    fs::create_directories(dir_ / "config");
    fifo_ = dir_ / "received";
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    const fs::path script = dir_ / "handler.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << fifo_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(dir_ / "data" / "applications" / "nimbra-test-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %f\nMimeType=text/plain;\nNoDisplay=true\n";
    std::ofstream(dir_ / "config" / "mimeapps.list")
        << "[Default Applications]\ntext/plain=nimbra-test-handler.desktop\n";
  }

  // Environment under which xdg-open picks this handler: its generic path (no desktop
  // environment detected) consults the desktop entries as soon as a display is named.
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_DATA_DIRS", (dir_ / "data").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CONFIG_DIRS", (dir_ / "config").string()},
            {"DISPLAY", ":nimbra-test"},
            {"XDG_CURRENT_DESKTOP", std::nullopt},
            {"DESKTOP_SESSION", std::nullopt},
            {"KDE_FULL_SESSION", std::nullopt},
            {"GNOME_DESKTOP_SESSION_ID", std::nullopt}};
  }

  // The lines the handler wrote; empty when it did not run before the deadline.
  std::vector<std::string> Received() {
    int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool writer_seen = false;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 1000) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        writer_seen = true;
        text.append(buf, static_cast<size_t>(n));
      } else if (n == 0 && writer_seen) {
        break;  // the handler closed the FIFO: everything is in
      }
    }
    ::close(fd);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  }

  const fs::path& Dir() const { return dir_.Path(); }

 private:
  testing::TempDir dir_;
  fs::path fifo_;
};

TEST(FileOpenerTest, HandsAFileNameFullOfShellSyntaxOverAsOneLiteralArgument) {
  RecordingHandler handler;
  ScopedEnv env(handler.Env());
  const fs::path work = handler.Dir() / "work";
  fs::create_directories(work);
  const fs::path file = work / "report & touch pwned; $(touch pwned2) `touch pwned3` 'q\".txt";
  std::ofstream(file) << "quarterly figures\n";

  const fs::path old_cwd = fs::current_path();
  fs::current_path(work);  // where injected commands would leave their traces
  auto opened = OpenFileWithOS(file);
  auto received = handler.Received();
  fs::current_path(old_cwd);

  ASSERT_TRUE(opened) << opened.error().Text();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "1");
  EXPECT_EQ(received[1], file.string());
  for (const char* trace : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(work / trace)) << trace;
}

TEST(FileOpenerTest, RefusesWhatIsNotAnExistingFileAndReportsAMissingOpener) {
  testing::TempDir dir;
  std::ofstream(dir / "note.txt") << "x";
  struct Case {
    const char* name;
    fs::path path;
    std::string path_env;
  };
  const Case cases[] = {
      {"missing file", dir / "gone.txt", "/usr/bin:/bin"},
      {"directory", dir.Path(), "/usr/bin:/bin"},
      {"no opener installed", dir / "note.txt", (dir / "empty").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"PATH", c.path_env}});
    auto opened = OpenFileWithOS(c.path);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().Text().starts_with("open file: ")) << opened.error().Text();
  }
}

}  // namespace
}  // namespace nimbra
