#include "server/loopback_server.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/error_code.h"
#include "app/method_table.h"
#include "server/access_token.h"
#include "server/content_type.h"
#include "server/download_route.h"
#include "server/embedded_assets.h"

namespace nimbra {
namespace {

// Each open event stream holds a worker for as long as its page is open, so the pool is far
// larger than the handful of calls that ever run at once.
constexpr size_t kWorkers = 48;
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;
// A comment line this often keeps idle streams open and notices pages that went away.
constexpr std::chrono::seconds kKeepAliveEvery{15};

// The page may run only our own scripts; mail HTML is shown in sandboxed frames beneath it.
// Inline styles stay allowed because the front end's components set style attributes. Remote
// images are allowed here only because a mail frame inherits this policy: the frame's own, stricter
// policy keeps them out until the user lets a message load them.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https: http:; font-src 'self' data:; connect-src 'self'; "
    "frame-src 'self' blob: data:; child-src 'self' blob: data:; manifest-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'";

std::string CookieValue(const std::string& header, std::string_view name) {
  std::string_view rest(header);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
  }
  return {};
}

void SetText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

std::string DumpJson(const nlohmann::json& value) {
  // Mail can carry invalid UTF-8; replace it rather than fail the whole answer.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Where the token exchange sends the page: its own path, unless that could leave the origin
// ("//host/...", a backslash some browsers read as a slash) or split the header.
std::string RedirectTarget(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.starts_with("//")) return "/";
  for (unsigned char c : path) {
    if (c < 0x21 || c > 0x7e || c == '\\') return "/";
  }
  return path;
}

const EmbeddedAsset* FindAsset(std::string_view path) {
  for (const auto& asset : EmbeddedAssets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace

struct LoopbackServer::Impl {
  Impl(std::shared_ptr<Logger> logger_in, const MethodTable& methods_in)
      : logger(std::move(logger_in)),
        methods(methods_in),
        token(RandomToken()),
        session(RandomToken()) {}

  bool HostAllowed(const httplib::Request& req) const {
    return req.get_header_value("Host") == fmt::format("{}:{}", kHost, port.load());
  }
  bool OriginAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    return req.get_header_value("Origin") == fmt::format("http://{}:{}", kHost, port.load());
  }
  bool Authorised(const httplib::Request& req) const {
    if (SameSecret(CookieValue(req.get_header_value("Cookie"), kSessionCookie), session)) {
      return true;
    }
    const std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    return auth.starts_with(kBearer) &&
           SameSecret(std::string_view(auth).substr(kBearer.size()), token);
  }

  httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req)) {
      SetText(res, 403, "unknown host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!OriginAllowed(req)) {
      SetText(res, 403, "foreign origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_param("token")) {
      if (!SameSecret(req.get_param_value("token"), token)) {
        SetText(res, 403, "wrong access token");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Trade the token for a cookie and drop it from the address bar and the history.
      res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict",
                                               kSessionCookie, session));
      res.set_header("Cache-Control", "no-store");
      res.set_redirect(RedirectTarget(req.path), 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool protected_path = req.path.starts_with("/api/") || req.path.starts_with("/ipc/");
    if (protected_path && !Authorised(req)) {
      SetText(res, 401, "not authorised");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void ServeAsset(const httplib::Request& req, httplib::Response& res) const {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    const EmbeddedAsset* asset = FindAsset(path);
    // Paths without a file extension are the front end's own routes: they get the page.
    if (asset == nullptr && path.find('.', path.rfind('/')) == std::string::npos) {
      asset = FindAsset("/index.html");
    }
    if (asset == nullptr) {
      SetText(res, 404, "not found");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(asset->data.data(), asset->data.size(),
                    std::string(ContentTypeFor(asset->path)));
  }

  // Whether the services may be asked now; answers 503 itself when not.
  bool AdmitCall(httplib::Response& res) const {
    // Acquire: pairs with OpenCalls, so this worker sees every service start-up built.
    switch (calls.load(std::memory_order_acquire)) {
      case Calls::Starting:
        res.set_header("Retry-After", "1");
        SetText(res, 503, "starting");
        return false;
      case Calls::Stopped:
        SetText(res, 503, "stopping");
        return false;
      case Calls::Open:
        break;
    }
    return true;
  }

  void CallMethod(const httplib::Request& req, httplib::Response& res) const {
    if (!AdmitCall(res)) return;
    const std::string name = req.matches[1];
    nlohmann::json args = req.body.empty() ? nlohmann::json::array()
                                           : nlohmann::json::parse(req.body, nullptr, false);
    if (args.is_discarded()) {
      SetText(res, 400, "request body is not JSON");
      return;
    }
    if (!args.is_array()) {
      SetText(res, 400, "request body must be a JSON array of arguments");
      return;
    }
    auto result = methods.Call(name, args);
    nlohmann::json answer = nlohmann::json::object();
    if (result) {
      answer["result"] = std::move(*result);
    } else {
      answer["error"] = result.error().Text();
      answer["code"] = std::string(ErrorCode(result.error()));
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(DumpJson(answer), "application/json");
  }

  void StreamEvents(httplib::Response& res) {
    auto listener = hub.Subscribe();
    auto greeted = std::make_shared<bool>(false);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [listener, greeted](size_t, httplib::DataSink& sink) {
          if (!*greeted) {
            // Sent once the listener is registered: from here on no event is missed.
            *greeted = true;
            static constexpr std::string_view kHello = "retry: 2000\n: connected\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          std::string frame;
          switch (listener->Next(kKeepAliveEvery, frame)) {
            case EventHub::Listener::Wait::Frame:
              return sink.write(frame.data(), frame.size());
            case EventHub::Listener::Wait::Idle: {
              static constexpr std::string_view kPing = ": ping\n\n";
              return sink.write(kPing.data(), kPing.size());
            }
            case EventHub::Listener::Wait::Closed:
              sink.done();
              return true;
          }
          return false;
        },
        [this, listener](bool) { hub.Unsubscribe(listener); });
  }

  void Route() {
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_default_headers({
        {"Content-Security-Policy", kContentSecurityPolicy},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"X-Frame-Options", "DENY"},
    });
    server.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return Guard(req, res); });
    server.set_exception_handler(
        [this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
          std::string what = "unknown exception";
          try {
            if (ep) std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {  // reported below as "unknown exception"
          }
          logger->Error("loopback server: request failed", {{"path", req.path}, {"error", what}});
          SetText(res, 500, "internal error");
        });
    server.Get("/api/events",
               [this](const httplib::Request&, httplib::Response& res) { StreamEvents(res); });
    server.Post(
        R"(/api/([A-Za-z0-9_]+))",
        [this](const httplib::Request& req, httplib::Response& res) { CallMethod(req, res); });
    RouteDownloads(server, methods, *logger,
                   [this](httplib::Response& res) { return AdmitCall(res); });
    server.Post("/ipc/show-window", [this](const httplib::Request&, httplib::Response& res) {
      logger->Info("second instance detected, showing window");
      if (show_window) show_window();
      res.status = 204;
    });
    server.Get(R"(/(?!api/|ipc/).*)", [this](const httplib::Request& req, httplib::Response& res) {
      ServeAsset(req, res);
    });
  }

  const std::shared_ptr<Logger> logger;
  const MethodTable& methods;
  const std::string token;
  // The cookie's value differs from the token, so a leaked cookie cannot be replayed as a URL.
  const std::string session;
  std::function<void()> show_window;
  EventHub hub;
  httplib::Server server;
  std::atomic<int> port{0};
  enum class Calls { Starting, Open, Stopped };
  std::atomic<Calls> calls{Calls::Starting};
  std::thread listener_thread;
  std::atomic<bool> stopped{false};
};

LoopbackServer::LoopbackServer(std::shared_ptr<Logger> logger, const MethodTable& methods)
    : impl_(std::make_unique<Impl>(std::move(logger), methods)) {
  impl_->Route();
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::SetShowWindowHandler(std::function<void()> handler) {
  impl_->show_window = std::move(handler);
}

Status LoopbackServer::Start(int port) {
  int bound = port;
  if (port == 0) {
    bound = impl_->server.bind_to_any_port(kHost);
    if (bound <= 0) return Fail(fmt::format("listen on {}: no free port", kHost));
  } else if (!impl_->server.bind_to_port(kHost, port)) {
    return Fail(fmt::format("listen on {}:{}: address in use or not allowed", kHost, port));
  }
  impl_->port = bound;
  impl_->listener_thread = std::thread([this] {
    if (!impl_->server.listen_after_bind() && !impl_->stopped) {
      impl_->logger->Error("loopback server stopped unexpectedly");
    }
  });
  return {};
}

void LoopbackServer::OpenCalls() {
  Impl::Calls expected = Impl::Calls::Starting;
  impl_->calls.compare_exchange_strong(expected, Impl::Calls::Open, std::memory_order_release);
}

void LoopbackServer::Stop() {
  impl_->calls.store(Impl::Calls::Stopped, std::memory_order_release);
  if (impl_->stopped) return;
  impl_->stopped = true;
  // Streams first: each holds a worker that the server's shutdown would otherwise wait for.
  impl_->hub.Close();
  impl_->server.stop();
  if (impl_->listener_thread.joinable()) impl_->listener_thread.join();
}

int LoopbackServer::Port() const { return impl_->port; }

const std::string& LoopbackServer::Token() const { return impl_->token; }

std::string LoopbackServer::PageUrl() const {
  return fmt::format("http://{}:{}/?token={}", kHost, impl_->port.load(), impl_->token);
}

EventHub& LoopbackServer::Events() { return impl_->hub; }

}  // namespace nimbra
