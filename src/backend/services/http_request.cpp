/*
 * Wraps libcurl for one-shot HTTPS POST and GET calls that return a status and body, or an error.
 * Each call builds its own easy handle after a one-time global init. It points the write and
 * progress callbacks at a Transfer record on the stack. It then maps a failed perform in a fixed
 * order: cancelled context first, then an oversized body, then libcurl's error text. The write
 * callback enforces the body cap, and the progress callback aborts once the context is done.
 * HttpGet differs from PostForm in allowing truncation, redirects, unverified certificates and
 * basic authentication.
 */
#include "backend/services/http_request.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace nimbra {
namespace {

void InitCurl() {
  static std::once_flag once;
  // Every entry point passes through this flag, so curl_global_init runs exactly once even when
  // threads call in together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Per-request state shared by the two callbacks; it lives on the caller's stack for the length of
// curl_easy_perform.
struct Transfer {
  const Context* ctx;
  size_t max_body;
  bool truncate = false;
  std::string body;
  bool too_large = false;
};

size_t OnData(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  size_t n = size * count;
  // The check runs before appending, so the body never grows past max_body. Example: with cap 10,
  // body 8 and a chunk of 5, truncation appends 2 bytes and sets too_large; without truncation
  // nothing is appended.
  if (t->body.size() + n > t->max_body) {
    if (t->truncate) {
      t->body.append(data, t->max_body - t->body.size());
      t->too_large = true;
    } else {
      t->too_large = true;
    }
    // Returning a count other than n makes libcurl stop with a write error, which the callers read
    // together with too_large.
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

int OnProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer, so cancellation takes effect during a slow download and
  // not only at the time limit.
  return static_cast<Transfer*>(arg)->ctx->Done() ? 1 : 0;
}

}  // namespace

std::string EncodeForm(const FormFields& fields) {
  InitCurl();
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    // The escape runs without a handle; a null result writes an empty name or value instead of
    // failing. Pairs keep their order, and no fields give an empty string.
    char* n = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
    char* v = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
    out += fmt::format("{}={}", n ? n : "", v ? v : "");
    curl_free(n);
    curl_free(v);
  }
  return out;
}

Result<HttpReply> PostForm(const Context& ctx, const std::string& url, const std::string& body,
                           std::chrono::milliseconds limit, size_t max_body) {
  InitCurl();
  // The unique_ptrs free the handle and the header list on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("http: cannot create a request");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"),
      curl_slist_free_all);
  // truncate is false here, so an oversized answer always fails.
  Transfer transfer{&ctx, max_body, false, {}};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so `body` must outlive the perform call; as a caller
  // parameter it does.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // The limit covers the whole transfer, connection included.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // Stops libcurl from using signals for timeouts, which matters when calls run on several threads
  // at once.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An empty SSL_CERT_FILE is ignored and the default roots stay in use.
  if (const char* extra = std::getenv("SSL_CERT_FILE"); extra != nullptr && *extra != '\0')
    curl_easy_setopt(h, CURLOPT_CAINFO, extra);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Cancellation is checked first, so a cancelled context reports its own error rather than
    // libcurl's abort text.
    if (ctx.Done()) return Fail(ctx.Err());
    if (transfer.too_large) return Fail(fmt::format("http: answer larger than {} bytes", max_body));
    return Fail(fmt::format("http: {}", curl_easy_strerror(rc)));
  }
  HttpReply reply;
  // The status is read only after success; any status, 404 included, is a reply.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.body);
  return reply;
}

Result<HttpReply> HttpGet(const Context& ctx, const std::string& url, const GetOptions& options) {
  InitCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("http: cannot create a request");
  Transfer transfer{&ctx, options.max_body, options.truncate, {}};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limit.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // With zero redirects allowed, a 3xx comes back as an ordinary reply.
  if (options.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.verify_certificate ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.verify_certificate ? 2L : 0L);
  if (const char* extra = std::getenv("SSL_CERT_FILE"); extra != nullptr && *extra != '\0')
    curl_easy_setopt(h, CURLOPT_CAINFO, extra);
  // Basic authentication is set when either part is non-empty, so a user with an empty password
  // still sends credentials.
  if (!options.basic_user.empty() || !options.basic_password.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, options.basic_user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, options.basic_password.c_str());
  }
  CURLcode rc = curl_easy_perform(h);
  // A write error from the cap with truncation on is the expected end of a cut transfer; it
  // becomes a normal reply holding the first max_body bytes.
  const bool cut_short = rc == CURLE_WRITE_ERROR && transfer.too_large && options.truncate;
  if (rc != CURLE_OK && !cut_short) {
    if (ctx.Done()) return Fail(ctx.Err());
    if (transfer.too_large)
      return Fail(fmt::format("http: answer larger than {} bytes", options.max_body));
    return Fail(fmt::format("http: {}", curl_easy_strerror(rc)));
  }
  HttpReply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(transfer.body);
  return reply;
}

}  // namespace nimbra
