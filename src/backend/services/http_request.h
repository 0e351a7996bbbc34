// The small HTTPS requests of account set-up: form POSTs to the OAuth provider and GETs to hosting
// panels. Verified TLS through libcurl: the system roots, or the file named by SSL_CERT_FILE when
// set (as for the mail connections).
// Thread safety: every call uses a handle of its own.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/result.h"

namespace nimbra {

struct HttpReply {
  long status{0};
  std::string body{};
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// "a=b&c=d" with every name and value percent-encoded.
std::string EncodeForm(const FormFields& fields);

// POSTs `body` with content type "application/x-www-form-urlencoded". Answers longer than
// `max_body` bytes fail; so do transport failures ("http: <reason>"), the time limit and the
// context's end. Any status is a reply.
Result<HttpReply> PostForm(const Context& ctx, const std::string& url, const std::string& body,
                           std::chrono::milliseconds limit, size_t max_body = 1 << 20);

struct GetOptions {
  std::chrono::milliseconds limit{std::chrono::seconds(10)};
  size_t max_body{1 << 20};
  // A longer answer is cut at max_body instead of failing.
  bool truncate{false};
  long max_redirects{0};
  // Only for probes that send nothing secret and read public pages: a host's panel often shows a
  // certificate for the server's own name rather than the customer's domain.
  bool verify_certificate{true};
  std::string basic_user{};
  std::string basic_password{};
};

// GETs the URL (https only). Transport failures, the time limit and the context's end fail; any
// status is a reply.
Result<HttpReply> HttpGet(const Context& ctx, const std::string& url, const GetOptions& options);

}  // namespace nimbra
