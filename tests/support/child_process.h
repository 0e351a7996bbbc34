// A program started by a test, with its standard output and error read line by line on a thread
// of their own, so a test can wait for a given line (under a deadline) instead of sleeping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nimbra::testing {

class ChildProcess {
 public:
  // Environment changes: a value sets the variable, nullopt removes it; the rest is inherited.
  using EnvChanges = std::map<std::string, std::optional<std::string>>;

  // Starts argv[0] (a path) with the arguments; throws when it cannot be started.
  ChildProcess(std::vector<std::string> argv, const EnvChanges& env = {});
  // Kills the process when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The first standard-output line matching `match`, waiting up to `timeout`; nullopt when none
  // came (the process ended or the time ran out).
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::seconds timeout = std::chrono::seconds(60));
  std::optional<std::string> WaitForLineContaining(const std::string& needle,
                                                   std::chrono::seconds timeout = std::chrono::seconds(60));
  // The exit code (128 + signal when killed by one), waiting up to `timeout`; nullopt when it
  // still runs then.
  std::optional<int> WaitForExit(std::chrono::seconds timeout = std::chrono::seconds(60));
  std::vector<std::string> StdoutLines();
  std::string Stdout();
  std::string Stderr();

 private:
  void Read(int fd, bool is_stdout);

  pid_t pid_ = -1;
  std::thread out_reader_;
  std::thread err_reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::vector<std::string> out_lines_;
  std::string out_partial_;
  std::string err_text_;
  int open_streams_ = 2;
  std::optional<int> exit_code_;
};

// Runs a program to its end and returns its exit code and output.
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
ProgramRun RunProgram(std::vector<std::string> argv, const ChildProcess::EnvChanges& env = {},
                      std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace nimbra::testing
