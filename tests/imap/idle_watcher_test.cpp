// IMAPIdleWatcher against the real Dovecot, and against a server without IDLE.
#include "backend/mailclient/imap_idle_watcher.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "backend/mailclient/net/connection.h"
#include "imap/imap_test_util.h"
#include "imap/scripted_server.h"
#include "support/tcp_proxy.h"

namespace nimbra::testing {
namespace {

// Every wait in Observer gives up after this long and returns false, so a report that never comes
// fails the test's ASSERT instead of hanging it; a passing wait returns as soon as its condition
// holds.
constexpr auto kWaitLimit = std::chrono::seconds(30);  // bounds failure only

// Everything the watcher reports, with waits on it.
class Observer {
 public:
  // The logger's sink runs on whichever thread logs, so each line is stored under mu_ and wakes
  // any WaitLog; the sink captures this, so the Observer must outlive every watcher that logs
  // through it.
  Observer()
      : logger_(std::make_shared<Logger>(LogLevel::Debug, Logger::Format::Json, false,
                                         [this](std::string_view line) {
                                           std::lock_guard lock(mu_);
                                           lines_.emplace_back(line);
                                           cv_.notify_all();
                                         })) {}
  std::shared_ptr<Logger> logger() const { return logger_; }

  // Records one onChange; `hook` (if set) runs inside it.
  void OnChange() {
    // The hook is copied out and run after the lock is released, so a hook that calls SetMark or
    // blocks on appending mail cannot deadlock on mu_ or hold up waiters.
    std::function<void(int)> hook;
    int call;
    {
      std::lock_guard lock(mu_);
      // Calls count from 1 since construction: the report made on connecting is call 1, so the
      // first real mailbox change is call 2. The mark current at this moment is recorded, which is
      // how a test tells which deliveries one onChange covered.
      call = ++changes_;
      change_marks_.push_back(mark_);
      hook = hook_;
      cv_.notify_all();
    }
    if (hook) hook(call);
  }
  void OnError(const Error& err) {
    std::lock_guard lock(mu_);
    errors_.push_back(err);
    cv_.notify_all();
  }
  void SetHook(std::function<void(int)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  void SetMark(int mark) {
    std::lock_guard lock(mu_);
    mark_ = mark;
  }
  // True once the total number of calls reaches n, counting calls made before this wait began.
  bool WaitChanges(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return changes_ >= n; });
  }
  bool WaitErrors(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return errors_.size() >= n; });
  }
  bool WaitLog(const std::string& message) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return CountLocked(message) > 0; });
  }
  int LogCount(const std::string& message) {
    std::lock_guard lock(mu_);
    return CountLocked(message);
  }
  int Changes() {
    std::lock_guard lock(mu_);
    return changes_;
  }
  std::vector<int> ChangeMarks() {
    std::lock_guard lock(mu_);
    return change_marks_;
  }
  std::vector<Error> Errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }

 private:
  // The message must appear as a whole quoted JSON string, so a lookup for a short message does
  // not match a longer message that merely starts with it.
  int CountLocked(const std::string& message) const {
    int n = 0;
    for (const auto& line : lines_)
      if (line.find("\"" + message + "\"") != std::string::npos) ++n;
    return n;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  int changes_ = 0;
  int mark_ = 0;
  std::vector<int> change_marks_;
  std::vector<Error> errors_;
  std::function<void(int)> hook_;
  std::shared_ptr<Logger> logger_;
};

// Runs a watcher on its own thread; cancels and joins on destruction.
class RunningWatcher {
 public:
  // Both callbacks hold references to observer, so observer must outlive this object; Start runs
  // on thread_ with a context whose cancel function is kept for Stop.
  RunningWatcher(IMAPIdleWatcher::ConfigFn config, Observer& observer,
                 IMAPIdleWatcher::Timing timing = {})
      : watcher_(std::move(config), [&observer] { observer.OnChange(); }, observer.logger(),
                 [&observer](const Error& e) { observer.OnError(e); }, timing) {
    auto [ctx, cancel] = Context::WithCancel(Context());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx = ctx] { watcher_.Start(ctx); });
  }
  ~RunningWatcher() { Stop(); }
  // Cancels and waits for Start to return.
  void Stop() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }

 private:
  IMAPIdleWatcher watcher_;
  std::function<void()> cancel_;
  std::thread thread_;
};

TEST(IdleWatcherTest, DeliveryWhileIdlingCallsOnChange) {
  auto box = Dovecot().NewMailbox();
  Observer observer;
  RunningWatcher watcher([&] { return Result<ConnectionConfig>(box.ImapConfig("starttls")); },
                         observer);
  // The watcher reports one change right after connecting, so the first delivery shows up as the
  // second call.
  ASSERT_TRUE(observer.WaitChanges(1));  // once on connecting
  ASSERT_TRUE(box.Append("INBOX", ShortMessage("idle-1")));
  ASSERT_TRUE(observer.WaitChanges(2));
  EXPECT_EQ(observer.LogCount("IDLE watcher connected"), 1);
  EXPECT_GE(observer.LogCount("IDLE watcher detected mailbox change"), 1);
  watcher.Stop();  // cancellation ends the watcher at once (it would hang here otherwise)
  EXPECT_TRUE(observer.Errors().empty());
}

TEST(IdleWatcherTest, ReportsDuringSlowOnChangeCollapseIntoOne) {
  auto box = Dovecot().NewMailbox();
  Observer observer;
  int delivered = 0;
  // The second call (the first change) delivers three more messages before it returns.
  observer.SetHook([&](int call) {
    if (call != 2) return;
    for (int i = 0; i < 3; ++i) {
      observer.SetMark(++delivered);
      ASSERT_TRUE(box.Append("INBOX", ShortMessage("burst-" + std::to_string(i))));
    }
  });
  RunningWatcher watcher([&] { return Result<ConnectionConfig>(box.ImapConfig()); }, observer);
  ASSERT_TRUE(observer.WaitChanges(1));
  // Worked trace: mark 1 is set before "first", so call 2 records 1; inside call 2 the hook sets
  // marks 2, 3 and 4 while appending the burst; those three deliveries come back as the single
  // call 3, which records 4; mark 5 precedes "last", so call 4 records 5.
  observer.SetMark(++delivered);
  ASSERT_TRUE(box.Append("INBOX", ShortMessage("first")));
  ASSERT_TRUE(observer.WaitChanges(3));
  observer.SetMark(++delivered);
  ASSERT_TRUE(box.Append("INBOX", ShortMessage("last")));
  ASSERT_TRUE(observer.WaitChanges(4));
  watcher.Stop();
  // connect, first delivery, the burst once, the last delivery.
  EXPECT_EQ(observer.ChangeMarks(), (std::vector<int>{0, 1, 4, 5}));
}

TEST(IdleWatcherTest, KeepAliveRefreshDoesNotCallOnChange) {
  auto box = Dovecot().NewMailbox();
  Observer observer;
  IMAPIdleWatcher::Timing timing;
  // A 100 ms refresh makes the watcher leave and re-enter IDLE many times during the test; a
  // refresh alone must not raise onChange, and a delivery after it must still be seen.
  timing.refresh = std::chrono::milliseconds(100);
  RunningWatcher watcher([&] { return Result<ConnectionConfig>(box.ImapConfig()); }, observer,
                         timing);
  ASSERT_TRUE(observer.WaitChanges(1));
  ASSERT_TRUE(observer.WaitLog("IDLE keep-alive refresh"));
  // Only the report made on connecting so far.
  EXPECT_EQ(observer.Changes(), 1);
  ASSERT_TRUE(box.Append("INBOX", ShortMessage("after-refresh")));
  ASSERT_TRUE(observer.WaitChanges(2));
}

TEST(IdleWatcherTest, CommandsTimeOutButIdlingDoesNot) {
  auto box = Dovecot().NewMailbox();
  // Traffic passes through a relay so that the second run can hold back the server's answer to one
  // command.
  TcpProxy proxy(Dovecot().ImapPort());
  auto config = box.ImapConfig();
  config.port = proxy.Port();
  // A 1-second time-out against a 3-second refresh: the first run shows that waiting in IDLE
  // longer than the time-out is not treated as a silent server.
  config.timeout = std::chrono::seconds(1);
  IMAPIdleWatcher::Timing timing;
  timing.refresh = std::chrono::seconds(3);  // idles far longer than the time-out
  timing.first_delay = std::chrono::milliseconds(10);
  {
    Observer observer;
    RunningWatcher watcher([&] { return Result<ConnectionConfig>(config); }, observer, timing);
    ASSERT_TRUE(observer.WaitLog("IDLE keep-alive refresh"));
    // The streamed Errors()[0] is evaluated only when the expectation fails, that is when at least
    // one error exists.
    EXPECT_TRUE(observer.Errors().empty()) << observer.Errors()[0].Text();
  }
  // A server that stops answering a command is left, not waited for.
  proxy.StallOn("SELECT");
  Observer observer;
  RunningWatcher watcher([&] { return Result<ConnectionConfig>(config); }, observer, timing);
  ASSERT_TRUE(observer.WaitErrors(1));
  const Error err = observer.Errors()[0];
  // The stalled SELECT ends as a time-out error whose text names the step and folder it was in.
  EXPECT_TRUE(is(err, net::ErrTimeout)) << err.Text();
  EXPECT_TRUE(err.Text().starts_with("select INBOX: ")) << err.Text();
}

TEST(IdleWatcherTest, ConfigFailureReportsAndCancellationEndsBackoff) {
  Observer observer;
  // Getting the config fails on every attempt, so the watcher reports once and enters its back-off
  // before it would retry.
  RunningWatcher watcher([] { return Result<ConnectionConfig>(Fail("no token")); }, observer);
  ASSERT_TRUE(observer.WaitErrors(1));
  watcher.Stop();  // during the 5-second back-off: returns at once
  // A single error shows that no retry happened before cancellation.
  ASSERT_EQ(observer.Errors().size(), 1u);
  EXPECT_EQ(observer.Errors()[0].Text(), "get config: no token");
  EXPECT_EQ(observer.Changes(), 0);
  EXPECT_EQ(observer.LogCount("IDLE watcher error, reconnecting"), 1);
}

TEST(IdleWatcherTest, ServerWithoutIdleStopsAfterOneError) {
  // The scripted server advertises no IDLE in its greeting or its LOGIN answer, answers LOGOUT
  // with BYE and OK, and rejects every other command with BAD; an empty read ends the session.
  ScriptedServer server([](int fd) {
    ScriptedServer::Send(fd, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] no idle here\r\n");
    for (;;) {
      std::string line = ScriptedServer::ReadLine(fd);
      if (line.empty()) return;
      std::string tag = ScriptedServer::Tag(line);
      if (line.find(" LOGIN ") != std::string::npos) {
        ScriptedServer::Send(fd, tag + " OK [CAPABILITY IMAP4rev1] welcome\r\n");
      } else if (line.find(" LOGOUT") != std::string::npos) {
        ScriptedServer::Send(fd, "* BYE\r\n" + tag + " OK bye\r\n");
        return;
      } else {
        ScriptedServer::Send(fd, tag + " BAD unexpected\r\n");
      }
    }
  });
  Observer observer;
  // Security "none" because the scripted server speaks no TLS.
  ConnectionConfig config{.host = "127.0.0.1", .port = server.Port(), .security = "none",
                          .username = "u", .password = "p"};
  RunningWatcher watcher([&] { return Result<ConnectionConfig>(config); }, observer);
  ASSERT_TRUE(observer.WaitErrors(1));
  watcher.Stop();
  ASSERT_EQ(observer.Errors().size(), 1u);
  // One error, no reconnect log and one accepted connection: a server without IDLE ends the
  // watcher instead of sending it into the reconnect loop.
  EXPECT_TRUE(is(observer.Errors()[0], ErrIdleNotSupported));
  EXPECT_EQ(observer.LogCount("server does not support IDLE"), 1);
  EXPECT_EQ(observer.LogCount("IDLE watcher error, reconnecting"), 0);
  EXPECT_EQ(observer.Changes(), 0);
  EXPECT_EQ(server.Accepted(), 1);
}

}  // namespace
}  // namespace nimbra::testing
