/*
 * Talks to the running instance's loopback server over HTTP, authenticating with the bearer token
 * from its instance file, and each call opens a fresh client through Connect. CallInstance posts
 * JSON to /api/<method> and unwraps the reply's "result" or "error". AskInstanceToShowWindow posts
 * to /ipc/show-window.
 */
#include "server/instance_client.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "server/loopback_server.h"

namespace nimbra {
namespace {

constexpr time_t kConnectSeconds = 5;
// A bound method may legitimately take long (a first sync, a large export).
constexpr time_t kCallSeconds = 600;

httplib::Client Connect(const InstanceInfo& instance) {
  httplib::Client client(LoopbackServer::kHost, instance.port);
  client.set_connection_timeout(kConnectSeconds);
  client.set_read_timeout(kCallSeconds);
  client.set_write_timeout(kCallSeconds);
  client.set_bearer_token_auth(instance.token);
  return client;
}

}  // namespace

Result<nlohmann::json> CallInstance(const InstanceInfo& instance, std::string_view method,
                                    const nlohmann::json& args) {
  auto client = Connect(instance);
  auto res = client.Post(fmt::format("/api/{}", method),
                         args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
  if (!res) return Fail(fmt::format("reach running instance: {}", httplib::to_string(res.error())));
  if (res->status != 200) {
    return Fail(fmt::format("reach running instance: HTTP {}: {}", res->status, res->body));
  }
  auto answer = nlohmann::json::parse(res->body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    return Fail("reach running instance: answer is not a JSON object");
  }
  // An "error" member takes precedence over "result", and a non-string error is passed on as its
  // JSON text.
  if (auto error = answer.find("error"); error != answer.end()) {
    return Fail(error->is_string() ? error->get<std::string>() : error->dump());
  }
  // A reply with neither member yields JSON null.
  return answer.value("result", nlohmann::json());
}

Status AskInstanceToShowWindow(const InstanceInfo& instance) {
  auto client = Connect(instance);
  // Only the window request uses the short 5-second read timeout. It expects 204 No Content, and
  // any other status fails.
  client.set_read_timeout(kConnectSeconds);
  auto res = client.Post("/ipc/show-window", "", "application/json");
  if (!res) return Fail(fmt::format("reach running instance: {}", httplib::to_string(res.error())));
  if (res->status != 204) return Fail(fmt::format("reach running instance: HTTP {}", res->status));
  return {};
}

}  // namespace nimbra
