// The entry point of every test binary: gtest's own, plus a watchdog for tests that hang.
//
// A hung test used to show up only as ctest's time-out of the whole binary, with the output cut
// at "[ RUN ]" and nothing to say where it waited. The watchdog gives one test a time limit and,
// past it, prints every thread's stack before it aborts, so the log names the wait.
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// Present in sanitizer builds only; it symbolises the calling thread's stack.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

void PrintOwnStack(int /*signal*/) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "\n--- thread %ld ---\n",
                              static_cast<long>(syscall(SYS_gettid)));
  if (n > 0) (void)!write(STDERR_FILENO, line, static_cast<size_t>(n));
  if (__sanitizer_print_stack_trace != nullptr) {
    __sanitizer_print_stack_trace();
    return;
  }
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
}

void PrintEveryThreadsStack() {
  const int signal = SIGRTMIN + 3;
  struct sigaction action {};
  action.sa_handler = PrintOwnStack;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  const pid_t pid = getpid();
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const long tid = std::strtol(task.path().filename().c_str(), nullptr, 10);
    syscall(SYS_tgkill, pid, tid, signal);
    // One at a time, so the stacks do not interleave.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

class HangWatchdog final : public ::testing::EmptyTestEventListener {
 public:
  explicit HangWatchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { Watch(); }) {}
  ~HangWatchdog() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  void OnTestStart(const ::testing::TestInfo& info) override {
    std::lock_guard lock(mu_);
    running_ = std::string(info.test_suite_name()) + "." + info.name();
    deadline_ = std::chrono::steady_clock::now() + limit_;
    changed_.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mu_);
    deadline_.reset();
    changed_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopping_) return;
      if (!deadline_) {
        changed_.wait(lock);
        continue;
      }
      const auto deadline = *deadline_;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && deadline_ == deadline) {
        std::fprintf(stderr, "\n%s has run for %lld s and is taken as hung; thread stacks follow\n",
                     running_.c_str(), static_cast<long long>(limit_.count()));
        std::fflush(stdout);
        PrintEveryThreadsStack();
        std::abort();
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string running_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool stopping_ = false;
  std::thread thread_;  // last: it reads the members above
};

std::chrono::seconds HangLimit() {
  const char* text = std::getenv("NIMBRA_TEST_HANG_SECONDS");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 300);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest owns and deletes the listener when the program ends.
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatchdog(HangLimit()));
  return RUN_ALL_TESTS();
}
