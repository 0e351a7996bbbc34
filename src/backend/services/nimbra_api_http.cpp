/*
 * Sends one HTTP request to the service through libcurl, either buffered whole by
 * SendServiceRequest or as a stream of text lines by StreamServiceLines. Both paths call Prepare,
 * which builds the easy handle with the request's headers, method, body, protocol limit and TLS
 * verification. Prepare also points the header and progress callbacks at a stack-held Exchange,
 * which every callback reads and writes while curl_easy_perform runs. Cancellation works through
 * the progress callback polling the Context. Errors are reported by priority: the caller's
 * cancellation first, then this file's own limits, then libcurl's text.
 */
#include "backend/services/nimbra_api_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace nimbra {
namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// call_once runs curl_global_init exactly once, even when the first requests start on several
// threads at once. libcurl needs that setup before any easy handle is created.
void InitServiceCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Plain http is allowed only to this machine (a service run next to the program, or a test);
// anything that crosses a network must be verified TLS.
bool IsLoopbackHttp(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (url.starts_with(prefix)) {
      const std::string_view rest = url.substr(prefix.size());
      if (rest.empty() || rest[0] == ':' || rest[0] == '/') return true;
    }
  }
  return false;
}

// An Exchange lives on the caller's stack for the whole perform. In streaming, body holds only the
// unfinished tail of the current line rather than the whole answer.
struct Exchange {
  const Context* ctx = nullptr;
  size_t max_body = 0;
  std::string body{};
  bool too_large = false;
  std::map<std::string, std::string> headers{};
  // Streaming only.
  CURL* handle = nullptr;
  const std::function<Status(long)>* on_status = nullptr;
  const std::function<void(std::string_view)>* on_line = nullptr;
  size_t max_line = 0;
  bool status_seen = false;
  std::optional<Error> stream_error{};
};

// This callback is called once per header line, status line included. Names are lowercased and a
// repeated name keeps its last value, so "Content-Type:  text/plain\r\n" is stored as
// "content-type" = "text/plain".
size_t OnServiceHeader(char* data, size_t size, size_t count, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) ex->headers.clear();  // a new response (after 100 or redirect)
  if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    ex->headers[name] = std::string(value);
  }
  return n;
}

// Returning less than n makes libcurl abort the transfer with a write error. With max_body 1000
// and 900 bytes already held, a 200-byte chunk sets too_large and stops.
size_t OnServiceBody(char* data, size_t size, size_t count, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  const size_t n = size * count;
  if (ex->body.size() + n > ex->max_body) {
    ex->too_large = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

// The status is checked once, before the first body bytes are handed on, or after perform for an
// answer without a body. An error from on_status stops the stream.
Status CheckStatus(Exchange& ex) {
  if (ex.status_seen) return {};
  ex.status_seen = true;
  long status = 0;
  curl_easy_getinfo(ex.handle, CURLINFO_RESPONSE_CODE, &status);
  return (*ex.on_status)(status);
}

// A chunk "a\r\nb" calls on_line("a") and keeps "b" for the next chunk. Each line view points into
// body and is valid only during the on_line call.
size_t OnStreamBody(char* data, size_t size, size_t count, void* arg) {
  auto* ex = static_cast<Exchange*>(arg);
  const size_t n = size * count;
  if (auto ok = CheckStatus(*ex); !ok) {
    ex->stream_error = ok.error();
    return 0;
  }
  ex->body.append(data, n);
  size_t start = 0;
  for (size_t nl; (nl = ex->body.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string_view line(ex->body.data() + start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    (*ex->on_line)(line);
  }
  ex->body.erase(0, start);
  // The limit applies only to the unfinished remainder, since complete lines have already been
  // passed on and erased.
  if (ex->body.size() > ex->max_line) {
    ex->stream_error = Error(fmt::format("stream line longer than {} bytes", ex->max_line));
    return 0;
  }
  return n;
}

// A nonzero return aborts perform. libcurl calls this callback periodically even while no data
// flows, so a cancelled Context is noticed on a silent connection too.
int OnServiceProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(arg)->ctx->Done() ? 1 : 0;
}

Result<CurlHandle> Prepare(const ServiceRequest& request, Exchange& ex, HeaderList& headers) {
  InitServiceCurl();
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("cannot create a request");
  CURL* h = curl.get();
  ex.handle = h;
  for (const auto& [name, value] : request.headers) {
    // curl_slist_append returns the list head, or null on failure while leaving the old list
    // intact. Releasing before reset keeps unique_ptr from freeing the list when grown is the same
    // head it already owns.
    curl_slist* grown =
        curl_slist_append(headers.get(), fmt::format("{}: {}", name, value).c_str());
    if (grown == nullptr) return Fail("cannot create a request");
    (void)headers.release();
    headers.reset(grown);
  }
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnServiceHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnServiceProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when requests run on
  // several threads at once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  const char* protocols = IsLoopbackHttp(request.url) ? "http" : "https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // A non-empty SSL_CERT_FILE replaces the CA bundle used to verify the peer. Verification itself
  // stays on.
  if (const char* extra = std::getenv("SSL_CERT_FILE"); extra != nullptr && *extra != '\0')
    curl_easy_setopt(h, CURLOPT_CAINFO, extra);
  return curl;
}

}  // namespace

Result<ServiceResponse> SendServiceRequest(const Context& ctx, const ServiceRequest& request,
                                           std::chrono::milliseconds limit, size_t max_body) {
  Exchange ex{.ctx = &ctx, .max_body = max_body};
  HeaderList headers(nullptr, curl_slist_free_all);
  auto curl = Prepare(request, ex, headers);
  if (!curl) return Fail(curl.error());
  CURL* h = curl->get();
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnServiceBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  // This limit covers the whole exchange, from connecting through reading the last body byte.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Cancellation also ends perform with an error, so checking the Context first reports its
    // cause instead of libcurl's abort text.
    if (ctx.Done()) return Fail(ctx.Err());
    if (ex.too_large) return Fail(fmt::format("answer larger than {} bytes", max_body));
    return Fail(std::string(curl_easy_strerror(rc)));
  }
  ServiceResponse response;
  // The headers are those of the final response, because the header callback clears them at each
  // new status line.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(ex.body);
  response.headers = std::move(ex.headers);
  return response;
}

Status StreamServiceLines(const Context& ctx, const ServiceRequest& request,
                          const std::function<Status(long status)>& on_status,
                          const std::function<void(std::string_view line)>& on_line,
                          size_t max_line) {
  Exchange ex{.ctx = &ctx, .on_status = &on_status, .on_line = &on_line, .max_line = max_line};
  HeaderList headers(nullptr, curl_slist_free_all);
  auto curl = Prepare(request, ex, headers);
  if (!curl) return Fail(curl.error());
  CURL* h = curl->get();
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnStreamBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  // A quiet stream is not a dead one; a dead peer shows through TCP keep-alive instead.
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Only connecting is time-limited here; once connected, the stream may stay open for as long as
  // the service keeps it.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  const CURLcode rc = curl_easy_perform(h);
  // This file's own callbacks stop the stream by returning 0, which libcurl reports as a write
  // error. Checking stream_error first reports the real cause instead.
  if (ex.stream_error) return Fail(*ex.stream_error);
  if (rc != CURLE_OK) {
    if (ctx.Done()) return Fail(ctx.Err());
    return Fail(std::string(curl_easy_strerror(rc)));
  }
  if (auto ok = CheckStatus(ex); !ok) return ok;  // an answer without a body
  if (!ex.body.empty()) on_line(ex.body);         // a last line without its newline
  return {};
}

}  // namespace nimbra
