/*
 * Signs requests to the online service and keeps the AI usage figures its responses report. The
 * constructor runs the HKDF extract step once over the secret and salt. Each signed request then
 * reads the client ID from the keychain, creating it on first use, expands the extracted key with
 * that ID and the current time window into a per-window key, and sends both as headers. Team
 * endpoints carry a bearer token instead, and TeamCall turns their status into a body or an error.
 * Usage figures are written under an exclusive lock and read under a shared one, so concurrent
 * requests can update them.
 */
#include "backend/services/nimbra_api_client.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <charconv>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/platform/keychain.h"
#include "backend/services/nimbra_api_http.h"

namespace nimbra {
namespace {

constexpr int64_t kKeyWindowSeconds = 10800;  // a new key every three hours
constexpr size_t kDerivedKeyBytes = 32;

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Builds a SHA-256 HKDF context in the given mode; a failure at any setup step yields one "hkdf
// setup failed" error and the partly set-up context is freed by the deleter.
Result<PkeyCtx> NewHkdf(int mode) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_mode(ctx.get(), mode) <= 0) {
    return Fail("hkdf setup failed");
  }
  return ctx;
}

// Returns the pseudorandom key sized to what the derive reports, or an empty vector on any
// failure, which DeriveAPIKey later takes as the sign that extraction failed.
std::vector<unsigned char> HkdfExtract(std::string_view secret, std::string_view salt) {
  auto ctx = NewHkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY);
  if (!ctx) return {};
  std::vector<unsigned char> prk(EVP_MAX_MD_SIZE);
  size_t len = prk.size();
  const auto* salt_bytes = reinterpret_cast<const unsigned char*>(salt.data());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(secret.data());
  if (EVP_PKEY_CTX_set1_hkdf_salt(ctx->get(), salt_bytes, static_cast<int>(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx->get(), key_bytes, static_cast<int>(secret.size())) <= 0 ||
      EVP_PKEY_derive(ctx->get(), prk.data(), &len) <= 0) {
    return {};
  }
  prk.resize(len);
  return prk;
}

// Returns an empty string when the random generator fails, which GetClientID turns into an error
// instead of storing an ID.
std::string NewUUIDv4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return {};
  // Sets the version nibble to 4 and the two top variant bits to 10, as the version 4 UUID layout
  // requires; the dashes then split the 32 hex digits 8-4-4-4-12.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::optional<int64_t> ParseDecimal(const std::string& text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, trailing characters and values outside int64_t, so "12" gives 12 while
  // "12abc" or "" give nullopt; from_chars takes a leading minus but not a plus.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

NimbraAPIClient::NimbraAPIClient(Keychain& keychain, std::string api_secret, std::string_view salt,
                                 std::string base_url, std::shared_ptr<Logger> logger,
                                 NimbraAPIClientOptions options)
    : keychain_(keychain),
      base_url_(std::move(base_url)),
      logger_(std::move(logger)),
      options_(std::move(options)),
      prk_(HkdfExtract(api_secret, salt)) {}

NimbraAPIClient::~NimbraAPIClient() = default;

Result<std::string> NimbraAPIClient::GetClientID() {
  auto stored = keychain_.Get(kClientIdKey);
  // An ID found but empty counts as absent and is replaced by a fresh one.
  if (stored && !stored->empty()) return *stored;
  // Only a not-found error leads to a new ID; any other keychain error is returned, so an
  // unreadable store never overwrites an existing ID.
  if (!stored && !is(stored.error(), ErrCredentialNotFound))
    return FailWrap("keychain get client ID", stored.error());
  std::string id = NewUUIDv4();
  if (id.empty()) return Fail("make client ID: no random bytes");
  if (auto saved = keychain_.Set(kClientIdKey, id); !saved)
    return FailWrap("keychain set client ID", saved.error());
  logger_->Info("generated new NimbraMail client ID");
  return id;
}

Result<std::string> NimbraAPIClient::DeriveAPIKey(const std::string& client_id) const {
  if (prk_.empty()) return Fail("hkdf extract failed");
  const int64_t now =
      options_.unix_now ? options_.unix_now() : static_cast<int64_t>(std::time(nullptr));
  // The window number changes every kKeyWindowSeconds, so the key differs per client and per
  // window: at now 21600 and at 32399 the info is "<id>:2", at 32400 it becomes "<id>:3".
  const std::string info = fmt::format("{}:{}", client_id, now / kKeyWindowSeconds);
  auto ctx = NewHkdf(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY);
  if (!ctx) return FailWrap("hkdf expand", ctx.error());
  unsigned char out[kDerivedKeyBytes];
  size_t len = sizeof out;
  if (EVP_PKEY_CTX_set1_hkdf_key(ctx->get(), prk_.data(), static_cast<int>(prk_.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx->get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx->get(), out, &len) <= 0 || len != sizeof out) {
    return Fail("hkdf expand: derivation failed");
  }
  std::string hex;
  for (unsigned char c : out) hex += fmt::format("{:02x}", c);
  return hex;
}

Result<NimbraAPIClient::SignedResponse> NimbraAPIClient::DoHKDFRequest(const Context& ctx,
                                                                       std::string_view method,
                                                                       const std::string& path,
                                                                       const nlohmann::json* body) {
  // The client ID is read from the keychain and the key derived again on every request, so a
  // request made after a window boundary carries the new window's key.
  auto client_id = GetClientID();
  if (!client_id) return FailWrap("get client ID", client_id.error());
  auto key = DeriveAPIKey(*client_id);
  if (!key) return FailWrap("derive API key", key.error());
  ServiceRequest request{.method = std::string(method), .url = base_url_ + path};
  if (body != nullptr) request.body = body->dump();
  // Content-Type is sent even when there is no body, as for GET requests.
  request.headers = {
      {"Content-Type", "application/json"}, {"X-Client-ID", *client_id}, {"X-API-Key", *key}};
  auto response = SendServiceRequest(ctx, request, options_.timeout);
  if (!response) return FailWrap("API request failed", response.error());
  return SignedResponse{response->status, std::move(response->body), std::move(response->headers)};
}

// Carries only the bearer token, with no client ID or derived key; any HTTP status counts as
// success here and is left to the caller.
Result<NimbraAPIClient::TeamResponse> NimbraAPIClient::DoJWTRequest(const Context& ctx,
                                                                    std::string_view method,
                                                                    const std::string& path,
                                                                    const std::string& token,
                                                                    const nlohmann::json* body) {
  ServiceRequest request{.method = std::string(method), .url = base_url_ + path};
  if (body != nullptr) request.body = body->dump();
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  auto response = SendServiceRequest(ctx, request, options_.timeout);
  if (!response) return FailWrap("API request failed", response.error());
  return TeamResponse{response->status, std::move(response->body)};
}

Result<std::string> NimbraAPIClient::TeamCall(const Context& ctx, std::string_view method,
                                              const std::string& path, const std::string& token,
                                              const nlohmann::json* body,
                                              std::initializer_list<long> ok,
                                              std::string_view failure) {
  auto response = DoJWTRequest(ctx, method, path, token, body);
  if (!response) return Fail(response.error());
  // The first listed status that matches returns the body; with an empty list every response is a
  // failure.
  for (long status : ok) {
    if (response->status == status) return std::move(response->body);
  }
  // The failure text embeds the whole response body after the caller's prefix.
  return Fail(fmt::format("{}: {}", failure, response->body));
}

void NimbraAPIClient::UpdateAIUsageFromHeaders(const std::map<std::string, std::string>& headers) {
  std::unique_lock lock(usage_mu_);
  // Lookups are exact on the map's keys, so only these lowercase names match; a value that is not
  // a whole decimal leaves the previous figure in place.
  if (auto it = headers.find("x-ai-usage"); it != headers.end()) {
    if (auto n = ParseDecimal(it->second)) usage_.current = *n;
  }
  if (auto it = headers.find("x-ai-limit"); it != headers.end()) {
    if (auto n = ParseDecimal(it->second)) usage_.limit = *n;
  }
  // An empty plan header keeps the plan already known.
  if (auto it = headers.find("x-ai-plan"); it != headers.end() && !it->second.empty())
    usage_.plan = it->second;
}

// Returns a copy under a shared lock, so readers never see a half-applied header update.
AIUsageInfo NimbraAPIClient::GetAIUsageInfo() const {
  std::shared_lock lock(usage_mu_);
  return usage_;
}

Status NimbraAPIClient::StreamTicketActivity(
    const Context& ctx, const std::string& token, int64_t ticket_id,
    const std::function<void(std::string_view line)>& on_line) {
  ServiceRequest request{
      .method = "GET",
      .url = fmt::format("{}/v1/licensed/tickets/{}/activity/stream", base_url_, ticket_id),
      .headers = {{"Authorization", "Bearer " + token}, {"Accept", "text/event-stream"}}};
  bool refused = false;
  auto streamed = StreamServiceLines(
      ctx, request,
      [&refused](long status) -> Status {
        // Only 200 lets the stream go on; any other status is recorded as a refusal before the
        // error is returned.
        if (status == 200) return {};
        refused = true;
        return Fail(fmt::format("SSE stream returned status {}", status));
      },
      on_line);
  // Connection failures are wrapped as "SSE connect"; a refusal, a cancelled context or success is
  // returned unchanged, so callers can tell a rejected stream from a broken one.
  if (!streamed && !refused && !ctx.Done()) return FailWrap("SSE connect", streamed.error());
  return streamed;
}

}  // namespace nimbra
