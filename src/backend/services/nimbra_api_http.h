// HTTP for the online service: JSON requests with any method, headers and a total time limit, and
// a streaming GET whose body is handed over line by line (server-sent events). Verified TLS
// through libcurl (system roots, or SSL_CERT_FILE when set); plain http only to this machine.
// Thread safety: every call uses a handle of its own.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"

namespace nimbra {

struct ServiceRequest {
  std::string method{"GET"};
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

struct ServiceResponse {
  long status{0};
  std::string body{};
  // Names in lower case; a repeated header keeps its last value.
  std::map<std::string, std::string> headers{};
};

// Sends the request and reads the whole answer within `limit` (connecting included). Transport
// failures, the time limit, an answer beyond `max_body` bytes and the context's end fail with the
// transport's reason; every status is a response.
Result<ServiceResponse> SendServiceRequest(const Context& ctx, const ServiceRequest& request,
                                           std::chrono::milliseconds limit,
                                           size_t max_body = 16 << 20);

// A GET without time limit whose body is read line by line until the server ends it or the
// context is cancelled. `on_status` sees the status before any line; when it fails, the stream
// is closed and that error returned. Lines have their "\r\n" or "\n" removed; a line longer than
// `max_line` fails. Ends without error when the server closes the stream.
Status StreamServiceLines(const Context& ctx, const ServiceRequest& request,
                          const std::function<Status(long status)>& on_status,
                          const std::function<void(std::string_view line)>& on_line,
                          size_t max_line = 64 * 1024);

}  // namespace nimbra
