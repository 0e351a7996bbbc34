// The built nimbramail binary in its headless modes: `serve`, `call` (through a running instance
// and in-process) and the single-instance hand-over. Each test has its own data directory.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::ProgramPath;
using testing::RunProgram;

class ProgramModesTest : public ::testing::Test {
 protected:
  // Headless, with a private data directory.
  ChildProcess::EnvChanges Env() const {
    return {{"APPDATA", appdata_.Path().string()},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"NIMBRAMAIL_API_SECRET", std::nullopt}};
  }
  fs::path DataDir() const { return appdata_ / "nimbramail"; }
  testing::ProgramRun Call(std::vector<std::string> args) {
    args.insert(args.begin(), {ProgramPath(), "call"});
    return RunProgram(args, Env());
  }
  // Waits for the URL that `serve` prints and returns it.
  static std::string WaitForUrl(ChildProcess& serve) {
    auto url = serve.WaitForLine([](const std::string& line) { return line.starts_with("http://127.0.0.1:"); });
    EXPECT_TRUE(url) << serve.Stdout() << serve.Stderr();
    return url.value_or("");
  }

  testing::TempDir appdata_;
};

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(ProgramModesTest, CallsReachTheRunningServeInstanceAndOthersHandOver) {
  const int port = FreePort();
  ChildProcess serve({ProgramPath(), "serve", "--port", std::to_string(port)}, Env());
  const std::string url = WaitForUrl(serve);
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(port) + "/?token=")) << url;
  EXPECT_TRUE(serve.WaitForLineContaining("\"msg\":\"NimbraMail starting\""));

  // The instance file names the port and the same token, for this user only.
  struct stat st {};
  ASSERT_EQ(::stat((DataDir() / "instance.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  json instance = json::parse(std::ifstream(DataDir() / "instance.json"));
  EXPECT_EQ(instance["port"], port);
  EXPECT_EQ("token=" + instance["token"].get<std::string>(), url.substr(url.find("token=")));

  auto greeting = Call({"Greet", "\"Ada\""});
  EXPECT_EQ(greeting.exit_code, 0) << greeting.err;
  EXPECT_EQ(json::parse(greeting.out), "Hello Ada, It's show time!");

  // Answered by the server: its log shows the call.
  auto smoke = Call({"SmokeTest"});
  EXPECT_EQ(smoke.exit_code, 0) << smoke.err;
  EXPECT_EQ(json::parse(smoke.out)["success"], true);
  EXPECT_TRUE(serve.WaitForLineContaining("smoke test initiated"));

  auto unknown = Call({"NoSuchMethod"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("unknown method NoSuchMethod"), std::string::npos) << unknown.err;

  // A second desktop start asks the running one for its window and ends.
  auto second = RunProgram({ProgramPath()}, Env());
  EXPECT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_TRUE(serve.WaitForLineContaining("second instance detected, showing window"));
  EXPECT_EQ(second.out.find("database opened"), std::string::npos) << second.out;

  // A second server is refused: one data directory, one database user.
  auto second_serve = RunProgram({ProgramPath(), "serve"}, Env());
  EXPECT_EQ(second_serve.exit_code, 1);
  EXPECT_NE(second_serve.err.find("already running"), std::string::npos) << second_serve.err;

  auto quit = Call({"QuitApp"});
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  EXPECT_EQ(serve.WaitForExit(), 0) << serve.Stdout() << serve.Stderr();
  EXPECT_FALSE(fs::exists(DataDir() / "instance.json"));
}

TEST_F(ProgramModesTest, TerminationSignalEndsServeCleanly) {
  ChildProcess serve({ProgramPath(), "serve"}, Env());
  ASSERT_FALSE(WaitForUrl(serve).empty());
  ASSERT_TRUE(fs::exists(DataDir() / "instance.json"));
  ::kill(serve.Pid(), SIGTERM);
  EXPECT_EQ(serve.WaitForExit(), 0) << serve.Stdout() << serve.Stderr();
  EXPECT_FALSE(fs::exists(DataDir() / "instance.json"));
}

TEST_F(ProgramModesTest, CallRunsInProcessWhenNothingRunsAndPrintsOnlyTheAnswer) {
  auto greeting = Call({"Greet", "\"Grace\""});
  EXPECT_EQ(greeting.exit_code, 0) << greeting.err;
  EXPECT_EQ(greeting.out, "\"Hello Grace, It's show time!\"\n");
  // The log went to standard error, and the in-process back end started.
  EXPECT_NE(greeting.err.find("NimbraMail starting"), std::string::npos) << greeting.err;
  EXPECT_TRUE(fs::exists(DataDir()));
  EXPECT_FALSE(fs::exists(DataDir() / "instance.json"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int want_exit;
  };
  const Case cases[] = {
      {"argument not JSON", {"Greet", "Grace"}, 2},
      {"no method", {}, 2},
      {"wrong argument type", {"Greet", "42"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = Call(c.args);
    EXPECT_EQ(run.exit_code, c.want_exit) << run.out << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ProgramModesTest, DesktopWithoutADisplaySaysSoAndServes) {
  ChildProcess desktop({ProgramPath()}, Env());
  EXPECT_TRUE(desktop.WaitForLineContaining("running as `nimbramail serve`"));
  ASSERT_FALSE(WaitForUrl(desktop).empty());
  ::kill(desktop.Pid(), SIGINT);
  EXPECT_EQ(desktop.WaitForExit(), 0);
}

}  // namespace
}  // namespace nimbra
