// The loopback transport over real sockets: access rules, bound-method calls and event streams.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/method_table.h"
#include "backend/core/invalid_argument.h"
#include "backend/repository/errors.h"
#include "server/event_hub.h"
#include "server/instance_file.h"
#include "server/instance_lock.h"
#include "server/loopback_server.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

using nlohmann::json;
// Bounds every wait on a future or an event stream, so a server that never answers fails the test
// instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(20);

// One method for each kind of answer. Echo returns its arguments, Fail a plain error reported with
// code internal, and Invalid an InvalidArgument error reported as invalid_argument. Missing
// returns a wrapped ErrNotFound reported as not_found, with the wrap prefix kept in its text.
MethodTable TestMethods() {
  MethodTable methods;
  methods.Add("Echo", [](const json& args) -> Result<json> { return args; });
  methods.Add("Fail", [](const json&) -> Result<json> { return Fail("display name is required"); });
  methods.Add("Invalid", [](const json&) -> Result<json> {
    return Fail(InvalidArgument("display name is required"));
  });
  methods.Add("Missing", [](const json&) -> Result<json> {
    return Fail(wrap("get account", Error(ErrNotFound)));
  });
  return methods;
}

// log_ and methods_ are declared before server_, so they are built first and destroyed last, and
// the server can use the logger and method table for its whole life.
class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which Port() then reports. OpenCalls must come
    // before method calls are answered; without it they get 503.
    ASSERT_TRUE(server_.Start(0));
    server_.OpenCalls();
  }

  std::string HostPort() const { return fmt::format("127.0.0.1:{}", server_.Port()); }
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", server_.Port());
    // The read timeout is in seconds and matches kDeadline.
    client.set_read_timeout(20);
    return client;
  }
  httplib::Headers Bearer() const { return {{"Authorization", "Bearer " + server_.Token()}}; }
  // Trades the token for the session cookie the way a page does; returns "name=value".
  std::string SessionCookie() {
    auto res = Client().Get("/?token=" + server_.Token());
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 303);
    std::string set_cookie = res->get_header_value("Set-Cookie");
    // Cutting at the first ';' keeps only the name=value pair and drops attributes such as
    // HttpOnly.
    return set_cookie.substr(0, set_cookie.find(';'));
  }

  testing::CapturedLog log_;
  MethodTable methods_ = TestMethods();
  LoopbackServer server_{log_.logger(), methods_};
};

// Trading the 64-character token answers 303 with a Location that keeps a plain path such as
// /mail/inbox. A path starting with //, one carrying encoded CR LF that would add a header line,
// or one with encoded backslashes is sent to / instead.
TEST_F(LoopbackServerTest, TokenIsTradedForAStrictHttpOnlyCookieAndDroppedFromTheUrl) {
  EXPECT_EQ(server_.Token().size(), 64u);
  auto res = Client().Get("/?token=" + server_.Token());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  std::string set_cookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos) << set_cookie;
  // The cookie is not the token itself.
  EXPECT_EQ(set_cookie.find(server_.Token()), std::string::npos);

  // The redirect keeps the page's own path but never leaves the origin.
  for (auto [path, want] : {std::pair{"/mail/inbox", "/mail/inbox"}, std::pair{"//evil.example/x", "/"},
                            std::pair{"/a%0d%0aSet-Cookie:%20x=1", "/"}, std::pair{"/%5c%5cevil", "/"}}) {
    SCOPED_TRACE(path);
    auto redirect = Client().Get(std::string(path) + "?token=" + server_.Token());
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 303);
    EXPECT_EQ(redirect->get_header_value("Location"), want);
  }
}

TEST_F(LoopbackServerTest, ApiRequestsAreAdmittedOnlyWithTheRightCredentialsHostAndOrigin) {
  const std::string cookie = SessionCookie();
  ASSERT_FALSE(cookie.empty());
  const std::string origin = "http://" + HostPort();
  struct Case {
    const char* name;
    httplib::Headers headers;
    int want_status;
  };
  const Case cases[] = {
      {"no credentials", {}, 401},
      {"wrong bearer", {{"Authorization", "Bearer " + std::string(64, 'a')}}, 401},
      {"token as cookie", {{"Cookie", std::string("nimbra_session=") + server_.Token()}}, 401},
      {"empty bearer", {{"Authorization", "Bearer "}}, 401},
      {"bearer", Bearer(), 200},
      {"cookie", {{"Cookie", cookie}}, 200},
      {"cookie among others", {{"Cookie", "theme=dark; " + cookie + "; x=1"}}, 200},
      {"cookie, same origin", {{"Cookie", cookie}, {"Origin", origin}}, 200},
      {"cookie, foreign origin", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, 403},
      {"cookie, null origin", {{"Cookie", cookie}, {"Origin", "null"}}, 403},
      {"cookie, other port origin", {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"bearer, rebinding host", {{"Authorization", "Bearer " + server_.Token()}, {"Host", "evil.example:" + std::to_string(server_.Port())}}, 403},
      {"bearer, localhost host", {{"Authorization", "Bearer " + server_.Token()}, {"Host", "localhost:" + std::to_string(server_.Port())}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Client().Post("/api/Echo", c.headers, "[1]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.want_status) << res->body;
    if (c.want_status == 200) {
      // The method's return value comes back wrapped in an object under result.
      EXPECT_EQ(json::parse(res->body), json({{"result", {1}}}));
    }
  }
}

// A wrong token is refused outright with no cookie set. A page request with a foreign Host header
// is refused even without a token.
TEST_F(LoopbackServerTest, PagesRefuseForeignHostsAndWrongTokens) {
  auto wrong_token = Client().Get("/?token=" + std::string(64, '0'));
  ASSERT_TRUE(wrong_token);
  EXPECT_EQ(wrong_token->status, 403);
  EXPECT_FALSE(wrong_token->has_header("Set-Cookie"));
  auto rebinding = Client().Get("/", {{"Host", "attacker.example"}});
  ASSERT_TRUE(rebinding);
  EXPECT_EQ(rebinding->status, 403);
}

// The page needs no credentials. Any front-end path gets the same body, while a missing file under
// /assets/ is a 404 rather than the page.
TEST_F(LoopbackServerTest, ServesTheEmbeddedPageWithAStrictContentSecurityPolicy) {
  auto page = Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  const std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(page->body.find("<html"), std::string::npos);

  auto route = Client().Get("/mail/inbox");  // a front-end route gets the page
  ASSERT_TRUE(route);
  EXPECT_EQ(route->status, 200);
  EXPECT_EQ(route->body, page->body);
  auto missing = Client().Get("/assets/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

// Method outcomes travel as HTTP 200 with either result or error plus code, and an unknown method
// is such an answer with code unavailable. Only malformed requests change the status: a body that
// is not JSON or not an array gives 400, and a method name containing ';' gives 404. An empty body
// counts as no arguments.
TEST_F(LoopbackServerTest, MethodCallsAnswerResultOrErrorAndRejectMalformedBodies) {
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int want_status;
    json want;  // the answer object for status 200
  };
  const Case cases[] = {
      {"result", "/api/Echo", R"([1,"two",{"three":3}])", 200, {{"result", {1, "two", {{"three", 3}}}}}},
      {"no arguments", "/api/Echo", "", 200, {{"result", json::array()}}},
      {"method error", "/api/Fail", "[]", 200,
       {{"error", "display name is required"}, {"code", "internal"}}},
      {"invalid argument", "/api/Invalid", "[]", 200,
       {{"error", "display name is required"}, {"code", "invalid_argument"}}},
      {"wrapped sentinel", "/api/Missing", "[]", 200,
       {{"error", "get account: account not found"}, {"code", "not_found"}}},
      {"unknown method", "/api/Nope", "[]", 200,
       {{"error", "unknown method Nope"}, {"code", "unavailable"}}},
      {"not JSON", "/api/Echo", "[1,", 400, nullptr},
      {"not an array", "/api/Echo", R"({"a":1})", 400, nullptr},
      {"bad method name", "/api/Echo;rm", "[]", 404, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Client().Post(c.path, Bearer(), c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.want_status) << res->body;
    if (c.want_status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(json::parse(res->body), c.want);
    }
  }
}

// This test uses its own server that is started but not opened. Before OpenCalls a call gets 503
// with body starting, while the page is still served. After Stop the listener may already be gone,
// so either no response or a 503 is accepted. The counter proves that only the call in between
// reached the method.
TEST_F(LoopbackServerTest, CallsAreAnsweredOnlyBetweenOpenCallsAndStop) {
  std::atomic<int> calls = 0;
  MethodTable methods;
  // calls is declared before server, so it outlives the method that captures it by reference.
  methods.Add("Count", [&](const json&) -> Result<json> { return ++calls; });
  LoopbackServer server(log_.logger(), methods);
  ASSERT_TRUE(server.Start(0));
  httplib::Client client("127.0.0.1", server.Port());
  const httplib::Headers bearer = {{"Authorization", "Bearer " + server.Token()}};

  auto early = client.Post("/api/Count", bearer, "[]", "application/json");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 503);
  EXPECT_EQ(early->body, "starting");
  auto page = client.Get("/");  // the page loads meanwhile, so a window need not wait
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  server.OpenCalls();
  auto open = client.Post("/api/Count", bearer, "[]", "application/json");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->status, 200);

  server.Stop();
  auto late = client.Post("/api/Count", bearer, "[]", "application/json");
  // late->status is read only when the expectation fails, and that requires a response.
  EXPECT_TRUE(!late || late->status == 503) << late->status;
  EXPECT_EQ(calls, 1) << "only the call between OpenCalls and Stop ran";
}

// Without the bearer the request gets 401. With it the server answers 204 and runs the handler,
// possibly on a server thread, so the test waits on the promise for up to kDeadline.
TEST_F(LoopbackServerTest, ShowWindowRequestNeedsTheTokenAndReachesTheHandler) {
  std::promise<void> shown;
  LoopbackServer server(log_.logger(), methods_);
  server.SetShowWindowHandler([&] { shown.set_value(); });
  ASSERT_TRUE(server.Start(0));
  httplib::Client client("127.0.0.1", server.Port());
  auto refused = client.Post("/ipc/show-window", "", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto accepted = client.Post("/ipc/show-window", {{"Authorization", "Bearer " + server.Token()}}, "",
                              "application/json");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 204);
  EXPECT_EQ(shown.get_future().wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(log_.Has("second instance detected, showing window"));
}

// Reads /api/events on a thread of its own and hands out what arrives.
class EventStreamReader {
 public:
  // The headers are captured by value, so the caller's copy may go away. Each chunk is appended
  // under mu_ and wakes waiters, and returning false once stop_ is set makes httplib abort the
  // download. When Get returns, whether the stream ended, was aborted or failed, ended_ and
  // status_ are set, with -1 when no response arrived.
  EventStreamReader(int port, httplib::Headers headers) {
    thread_ = std::thread([this, port, headers] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(60);
      auto res = client.Get("/api/events", headers, [this](const char* data, size_t size) {
        std::lock_guard lock(mu_);
        text_.append(data, size);
        cv_.notify_all();
        return !stop_;
      });
      std::lock_guard lock(mu_);
      ended_ = true;
      status_ = res ? res->status : -1;
      cv_.notify_all();
    });
  }
  // Joining blocks until the stream ends, so a reader on an open stream waits here until the
  // server closes it or the 60-second read timeout passes.
  ~EventStreamReader() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits until the stream holds `needle` (true) or ended without it / the deadline passed.
  bool WaitFor(const std::string& needle) {
    std::unique_lock lock(mu_);
    // The predicate also stops on ended_, so the needle is checked again afterwards. An ended
    // stream without it, or a passed deadline, returns false.
    return cv_.wait_for(lock, kDeadline, [&] {
      return text_.find(needle) != std::string::npos || ended_;
    }) && text_.find(needle) != std::string::npos;
  }
  // Stops reading at the next chunk.
  void StopAfterNext() {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  int WaitForEndStatus() {
    // status_ is read without the lock because join orders the thread's last write before this
    // read.
    Join();
    return status_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool stop_ = false;
  bool ended_ = false;
  int status_ = 0;
  std::thread thread_;
};

// Both pages wait for the connected line before anything is published, since the hub keeps nothing
// for later subscribers and an earlier event would be lost. Each frame is an event line, a data
// line of compact JSON and a blank line.
TEST_F(LoopbackServerTest, EventsFromABackgroundThreadReachEveryListeningPage) {
  EventStreamReader first(server_.Port(), Bearer());
  EventStreamReader second(server_.Port(), {{"Cookie", SessionCookie()}});
  ASSERT_TRUE(first.WaitFor(": connected"));
  ASSERT_TRUE(second.WaitFor(": connected"));

  std::thread emitter([&] {
    server_.Events().Publish("sync:progress", json{{"accountId", 7}, {"status", "syncing"}});
  });
  emitter.join();
  const std::string frame = "event: sync:progress\ndata: {\"accountId\":7,\"status\":\"syncing\"}\n\n";
  EXPECT_TRUE(first.WaitFor(frame)) << first.Text();
  EXPECT_TRUE(second.WaitFor(frame)) << second.Text();

  // A page that connects later gets what is emitted from then on, and nothing older.
  EventStreamReader late(server_.Port(), Bearer());
  ASSERT_TRUE(late.WaitFor(": connected"));
  server_.Events().Publish("messages:updated", json{{"folderId", 3}});
  EXPECT_TRUE(late.WaitFor("event: messages:updated\ndata: {\"folderId\":3}\n\n"));
  EXPECT_EQ(late.Text().find("sync:progress"), std::string::npos);

  // Stopping the server ends open streams instead of waiting for them.
  server_.Stop();
  // These joins return only because Stop closed the streams, and a listener count of zero shows
  // that each stream unsubscribed.
  first.Join();
  second.Join();
  late.Join();
  EXPECT_EQ(server_.Events().ListenerCount(), 0u);
}

// Without credentials the stream ends with 401 before the connected line is sent.
TEST_F(LoopbackServerTest, EventStreamNeedsCredentials) {
  EventStreamReader anonymous(server_.Port(), {});
  EXPECT_EQ(anonymous.WaitForEndStatus(), 401);
  EXPECT_EQ(anonymous.Text().find(": connected"), std::string::npos);
}

// Frame drops CR and LF from the event name, so a name holding a line break and a data line stays
// on one event line, while JSON escapes the newline inside the data. Publishing kMaxQueuedFrames +
// 1 frames to a listener that never reads closes it, and Next reports Closed without waiting.
// After Unsubscribe there are no listeners, so the next frame is dropped and a new subscriber sees
// Idle.
TEST(EventHubTest, FramesCannotBeSplitByTheEventNameAndStuckListenersAreCutOff) {
  EXPECT_EQ(EventHub::Frame("a\r\ndata: x", json{{"k", "line1\nline2"}}),
            "event: adata: x\ndata: {\"k\":\"line1\\nline2\"}\n\n");

  EventHub hub;
  auto listener = hub.Subscribe();
  for (size_t i = 0; i <= EventHub::kMaxQueuedFrames; ++i) hub.Publish("tick", static_cast<int>(i));
  std::string frame;
  EXPECT_EQ(listener->Next(std::chrono::milliseconds(0), frame), EventHub::Listener::Wait::Closed);
  // Without listeners nothing is kept.
  hub.Unsubscribe(listener);
  hub.Publish("tick", 1);
  auto fresh = hub.Subscribe();
  EXPECT_EQ(fresh->Next(std::chrono::milliseconds(0), frame), EventHub::Listener::Wait::Idle);
}

// InstanceFile writes the port, token and pid with mode 0600, reports the outcome through written,
// and removes the file when it leaves scope. ReadInstanceFile then fails on a missing file and on
// empty, truncated or non-object text. It also fails on a port given as a string or as 0, and on a
// missing token.
TEST(InstanceFileTest, IsPrivateAndRoundTrips) {
  testing::TempDir dir;
  {
    Status written;
    InstanceFile file(dir.Path(), {.port = 4242, .token = "secret", .pid = 99}, written);
    ASSERT_TRUE(written) << written.error().Text();
    struct stat st {};
    ASSERT_EQ(::stat((dir / kInstanceFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto read = ReadInstanceFile(dir.Path());
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(read->port, 4242);
    EXPECT_EQ(read->token, "secret");
    EXPECT_EQ(read->pid, 99);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / kInstanceFileName));
  EXPECT_FALSE(ReadInstanceFile(dir.Path()));

  for (const char* bad : {"", "{", "[]", R"({"port":"1","token":"t"})", R"({"port":0,"token":"t"})",
                          R"({"port":80})"}) {
    SCOPED_TRACE(bad);
    std::ofstream(dir / kInstanceFileName) << bad;
    EXPECT_FALSE(ReadInstanceFile(dir.Path()));
  }
}

// TryAcquire creates missing parent directories and leaves the data directory owner-only. A second
// attempt while the lock is held still succeeds, with HeldElsewhere and a null handle, so callers
// must check the outcome and not only the result. Resetting the first handle releases the lock for
// the third attempt.
TEST(InstanceLockTest, OnlyOneHolderPerDataDirectory) {
  testing::TempDir dir;
  const auto data_dir = dir / "nested" / "nimbramail";
  InstanceLock::Outcome outcome{};
  auto first = InstanceLock::TryAcquire(data_dir, outcome);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(outcome, InstanceLock::Outcome::Acquired);
  EXPECT_EQ(std::filesystem::status(data_dir).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  auto second = InstanceLock::TryAcquire(data_dir, outcome);
  ASSERT_TRUE(second);
  EXPECT_EQ(outcome, InstanceLock::Outcome::HeldElsewhere);
  EXPECT_EQ(*second, nullptr);

  first->reset();
  auto third = InstanceLock::TryAcquire(data_dir, outcome);
  ASSERT_TRUE(third);
  EXPECT_EQ(outcome, InstanceLock::Outcome::Acquired);
}

}  // namespace
}  // namespace nimbra
