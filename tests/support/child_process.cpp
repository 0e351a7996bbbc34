/*
 * Starts a program with posix_spawn, with stdin from /dev/null and stdout and stderr on pipes,
 * each pipe drained by its own reader thread. The stdout reader splits text into lines; stderr is
 * kept as one string. Both readers wake waiters through one condition variable under mu_.
 * WaitForLine blocks until a line matches or both streams close. WaitForExit waits on a pidfd and
 * reaps the child with waitpid. The destructor kills a child that has not been reaped, then joins
 * the readers.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;  // NOLINT: POSIX declares it nowhere

namespace nimbra::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, const EnvChanges& env) {
  // The inherited environment goes into a map, so each name appears once before the changes are
  // applied; entries without '=' are dropped.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
  // envp and args point into env_strings and argv, so those must stay alive until posix_spawn
  // returns.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int out[2];
  int err[2];
  // O_CLOEXEC keeps the pipe ends out of the child; the child gets only the dup2 copies, because
  // the new descriptor made by dup2 does not inherit close-on-exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // posix_spawn (not posix_spawnp) needs argv[0] to be a path. rc is an error number, not errno.
  int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent then closes its write ends, so only the child's copies keep the pipes open and the
  // readers get end-of-file when it exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(std::string("spawn ") + argv[0] + ": " + std::strerror(rc));
  }
  // The threads capture this; the destructor joins them, so they never outlive the object.
  out_reader_ = std::thread([this, fd = out[0]] { Read(fd, true); });
  err_reader_ = std::thread([this, fd = err[0]] { Read(fd, false); });
}

ChildProcess::~ChildProcess() {
  // exit_code_ is set only once WaitForExit has reaped the child.
  bool running = false;
  {
    std::lock_guard lock(mu_);
    running = !exit_code_.has_value();
  }
  if (running) {
    ::kill(pid_, SIGKILL);
    // Killing and reaping the child closes its pipe ends, which lets both readers reach
    // end-of-file before the joins below.
    WaitForExit(std::chrono::seconds(30));
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

// Runs on a reader thread until end-of-file or a read error; reads interrupted by a signal are
// retried.
void ChildProcess::Read(int fd, bool is_stdout) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    if (is_stdout) {
      out_partial_.append(buf, static_cast<size_t>(n));
      // Each complete line moves to out_lines_ and any unfinished tail stays behind, so "ab\ncd"
      // gives the line "ab" and leaves "cd" pending.
      for (size_t nl; (nl = out_partial_.find('\n')) != std::string::npos;) {
        out_lines_.push_back(out_partial_.substr(0, nl));
        out_partial_.erase(0, nl + 1);
      }
    } else {
      err_text_.append(buf, static_cast<size_t>(n));
    }
    cv_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  // Text left without a final newline becomes the last line once the stream ends.
  if (is_stdout && !out_partial_.empty()) out_lines_.push_back(std::move(out_partial_));
  // open_streams_ counts down from 2; at 0 WaitForLine stops waiting.
  --open_streams_;
  cv_.notify_all();
}

std::optional<std::string> ChildProcess::WaitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::seconds timeout) {
  std::unique_lock lock(mu_);
  // `checked` lives across calls of the predicate, so after a wakeup only lines added since the
  // last check are tested.
  size_t checked = 0;
  std::optional<std::string> found;
  cv_.wait_for(lock, timeout, [&] {
    for (; checked < out_lines_.size(); ++checked) {
      if (match(out_lines_[checked])) {
        found = out_lines_[checked];
        return true;
      }
    }
    // The wait also ends once both streams have closed; `found` then stays empty, as it does on
    // timeout.
    return open_streams_ == 0;
  });
  return found;
}

std::optional<std::string> ChildProcess::WaitForLineContaining(const std::string& needle,
                                                               std::chrono::seconds timeout) {
  return WaitForLine([&](const std::string& line) { return line.find(needle) != std::string::npos; },
                     timeout);
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::seconds timeout) {
  {
    std::lock_guard lock(mu_);
    if (exit_code_) return exit_code_;
  }
  // A pidfd becomes readable when the child ends: wait on it rather than polling waitpid.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  // If no pidfd can be opened, the result is the same as "still running".
  if (pidfd < 0) return std::nullopt;
  pollfd pfd{pidfd, POLLIN, 0};
  int ready = 0;
  do {
    // poll returns 0 when the timeout runs out, and that returns nullopt below.
    ready = ::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(timeout).count()));
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  if (ready <= 0) return std::nullopt;
  int status = 0;
  // Reaping here means later calls return the cached exit_code_ instead of calling waitpid again.
  if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  // For example, a child killed by SIGKILL (signal 9) reports 137.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::lock_guard lock(mu_);
  exit_code_ = code;
  return code;
}

std::vector<std::string> ChildProcess::StdoutLines() {
  std::lock_guard lock(mu_);
  return out_lines_;
}

std::string ChildProcess::Stdout() {
  std::lock_guard lock(mu_);
  std::string text;
  for (const auto& line : out_lines_) text += line + "\n";
  return text + out_partial_;
}

std::string ChildProcess::Stderr() {
  std::lock_guard lock(mu_);
  return err_text_;
}

ProgramRun RunProgram(std::vector<std::string> argv, const ChildProcess::EnvChanges& env,
                      std::chrono::seconds timeout) {
  ChildProcess child(std::move(argv), env);
  ProgramRun run;
  auto code = child.WaitForExit(timeout);
  // -1 means the program still ran at the deadline; the ChildProcess destructor then kills it.
  run.exit_code = code.value_or(-1);
  // Collect what is left once the pipes are closed.
  child.WaitForLine([](const std::string&) { return false; }, std::chrono::seconds(5));
  run.out = child.Stdout();
  run.err = child.Stderr();
  return run;
}

}  // namespace nimbra::testing
