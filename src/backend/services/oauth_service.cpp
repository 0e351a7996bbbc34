/*
 * Runs the OAuth authorisation-code flow with PKCE and keeps the resulting tokens as JSON in the
 * keychain. StartAuth ends any earlier flow, builds a Flow with random state and verifier, binds a
 * loopback HTTP listener that runs on listeners_, and returns the browser URL. The listener's
 * handler records the browser's first answer in the Flow and wakes WaitForCallback, which
 * exchanges the code at the token endpoint and returns the token JSON. Callers must pass
 * WaitForCallback the state that StartAuth returned. mu_ guards the single current flow, and each
 * Flow's own mutex guards what the listener thread and the waiter share.
 */
#include "backend/services/oauth_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/core/excerpt.h"
#include "backend/core/time_format.h"
#include "backend/mailclient/quote.h"
#include "backend/mailclient/sasl.h"
#include "backend/platform/keychain.h"
#include "backend/services/http_request.h"

namespace nimbra {
namespace {

using json = nlohmann::json;

// An access token is handed out only while its expiry is more than 5 minutes away; otherwise it is
// refreshed.
constexpr auto kRefreshMargin = std::chrono::seconds(300);
constexpr auto kTokenRequestLimit = std::chrono::seconds(30);
constexpr auto kRevokeLimit = std::chrono::seconds(10);
// How long ending a flow waits for its listener to close.
constexpr auto kListenerStopLimit = std::chrono::seconds(2);

std::string TokenKey(const std::string& email) { return "oauth:" + email; }

// Fails instead of returning weaker bytes when OpenSSL's generator reports an error.
Result<std::string> RandomBytes(size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    return Fail("secure random source failed");
  return bytes;
}

// Two lowercase hex digits per byte, so the 16 random state bytes give 32 characters.
std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Unpadded base64url as PKCE uses it: the 32 verifier bytes give 44 base64 characters with one
// '=', which leaves 43.
std::string Base64Url(std::string_view bytes) {
  std::string text = sasl::Base64Encode(bytes);
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Returns the raw digest, not hex; Base64Url then turns it into the code challenge.
std::string Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), len);
}

// The stored form of a token.
struct Token {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  // Empty means the expiry is unknown; GetAccessToken then refreshes on every call.
  std::optional<Timestamp> expiry;
  int64_t expires_in = 0;
};

// A missing expiry is written as the year-1 timestamp, which ParseStoredToken reads back as no
// expiry. A zero expires_in is left out.
std::string TokenJson(const Token& t) {
  json j = {{"access_token", t.access_token},
            {"token_type", t.token_type},
            {"refresh_token", t.refresh_token},
            {"expiry", t.expiry ? FormatRFC3339(*t.expiry) : "0001-01-01T00:00:00Z"}};
  if (t.expires_in != 0) j["expires_in"] = t.expires_in;
  return j.dump();
}

std::string TextField(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fields of the wrong type read as empty. Only text that is not a JSON object, or an expiry that
// cannot be parsed, makes this fail.
Result<Token> ParseStoredToken(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return Fail("token is not a JSON object");
  Token t{.access_token = TextField(j, "access_token"),
          .token_type = TextField(j, "token_type"),
          .refresh_token = TextField(j, "refresh_token"),
          .expiry = std::nullopt};
  if (auto expiry = TextField(j, "expiry"); !expiry.empty() && !expiry.starts_with("0001-")) {
    auto parsed = ParseTimestamp(expiry);
    if (!parsed) return Fail("expiry: " + parsed.error().Text());
    t.expiry = *parsed;
  }
  if (auto it = j.find("expires_in"); it != j.end() && it->is_number_integer())
    t.expires_in = it->get<int64_t>();
  return t;
}

// The token endpoint's answer: a token, or the provider's error ("oauth2: <error>: <description>").
Result<Token> ParseTokenReply(const HttpReply& reply) {
  json j = json::parse(reply.body, nullptr, false);
  if (reply.status != 200) {
    if (j.is_object() && !TextField(j, "error").empty()) {
      return Fail(
          fmt::format("oauth2: {}: {}", TextField(j, "error"), TextField(j, "error_description")));
    }
    return Fail(fmt::format("oauth2: token endpoint answered status {}", reply.status));
  }
  if (!j.is_object()) return Fail("oauth2: malformed token response");
  Token t{.access_token = TextField(j, "access_token"),
          .token_type = TextField(j, "token_type"),
          .refresh_token = TextField(j, "refresh_token"),
          .expiry = std::nullopt};
  if (t.access_token.empty()) return Fail("oauth2: token response carries no access_token");
  if (t.token_type.empty()) t.token_type = "Bearer";
  if (auto it = j.find("expires_in"); it != j.end()) {
    if (it->is_number_integer()) {
      t.expires_in = it->get<int64_t>();
    } else if (it->is_string()) {
      t.expires_in = std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
    } else if (!it->is_null()) {
      return Fail("oauth2: malformed expires_in in token response");
    }
  }
  if (t.expires_in > 0) {
    t.expiry = std::chrono::floor<std::chrono::seconds>(Now()) + std::chrono::seconds(t.expires_in);
  }
  return t;
}

// The fields are taken by value, so adding the client id and secret leaves the caller's list
// untouched.
Result<Token> RequestToken(const Context& ctx, const OAuthProviderConfig& config,
                           FormFields fields) {
  fields.emplace_back("client_id", config.client_id);
  fields.emplace_back("client_secret", config.client_secret);
  NIMBRA_ASSIGN_OR_RETURN(HttpReply reply,
                          PostForm(ctx, config.token_url, EncodeForm(fields), kTokenRequestLimit));
  return ParseTokenReply(reply);
}

// With close_itself the page carries a script that closes the browser window.
std::string CallbackPage(std::string_view title, std::string_view text, bool close_itself) {
  return fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
      "<body><h1>{0}</h1><p>{1}</p>{2}</body></html>",
      title, text, close_itself ? "<script>window.close()</script>" : "");
}

}  // namespace

// An unset variable and an empty one fail alike.
Result<OAuthProviderConfig> GmailConfigFromEnvironment() {
  OAuthProviderConfig config;
  if (const char* id = std::getenv("NIMBRA_GMAIL_CLIENT_ID")) config.client_id = id;
  if (const char* secret = std::getenv("NIMBRA_GMAIL_CLIENT_SECRET")) config.client_secret = secret;
  if (config.client_id.empty() || config.client_secret.empty()) {
    return Fail(
        "Gmail OAuth credentials not configured (set NIMBRA_GMAIL_CLIENT_ID and "
        "NIMBRA_GMAIL_CLIENT_SECRET)");
  }
  return config;
}

// Shared by StartAuth, the listener task and WaitForCallback. The handler holds only a raw
// pointer, but it runs inside listen_after_bind, while the listener task still holds its
// shared_ptr.
struct OAuthService::Flow {
  std::string state;
  std::string verifier;  // PKCE: proves at the token endpoint that we started this flow
  std::string redirect_url;
  OAuthProviderConfig config;
  httplib::Server server;
  // Set by the listener task as its last step; Stop polls it.
  std::atomic<bool> listener_done{false};

  std::mutex mu;
  std::condition_variable_any cv;
  // Guarded by mu. The first answer of the browser wins; the listener is one-shot.
  bool answered = false;
  bool ended = false;  // replaced by a newer flow
  std::optional<std::string> code;
  std::optional<std::string> error;

  // Marks the flow answered and wakes every waiter. Each call from the handler sets exactly one of
  // code and error.
  void Deliver(std::optional<std::string> c, std::optional<std::string> e) {
    std::lock_guard lock(mu);
    answered = true;
    code = std::move(c);
    error = std::move(e);
    cv.notify_all();
  }

  // Polls every 5 ms and gives up after about two seconds, even if the listener is still running.
  void Stop() {
    const auto until = std::chrono::steady_clock::now() + kListenerStopLimit;
    // stop() is a no-op until the listener runs, so repeat it until the listener has ended.
    while (!listener_done && std::chrono::steady_clock::now() < until) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

OAuthService::OAuthService(Keychain& keychain, std::shared_ptr<Logger> logger, ConfigSource config,
                           std::chrono::milliseconds wait_limit)
    : keychain_(keychain),
      logger_(std::move(logger)),
      config_(std::move(config)),
      wait_limit_(wait_limit) {}

// The flow is ended before the join, so the join does not wait on a listener that was never told
// to stop.
OAuthService::~OAuthService() {
  {
    std::lock_guard lock(mu_);
    EndFlowLocked();
  }
  listeners_.CloseAndJoin();
}

// Caller holds mu_. Setting ended first wakes any WaitForCallback before the listener is stopped;
// Stop may keep mu_ held for up to its two-second limit.
void OAuthService::EndFlowLocked() {
  if (!flow_) return;
  {
    std::lock_guard lock(flow_->mu);
    flow_->ended = true;
    flow_->cv.notify_all();
  }
  flow_->Stop();
  flow_.reset();
}

Result<OAuthFlowStart> OAuthService::StartAuth(const std::string& provider) {
  std::lock_guard lock(mu_);
  // The provider is checked before the old flow is ended, so an unsupported name leaves the
  // current flow running. A later failure leaves no active flow at all.
  if (provider != "gmail") return Fail("unsupported OAuth provider: " + Quoted(Excerpt(provider)));
  EndFlowLocked();
  NIMBRA_ASSIGN_OR_RETURN(OAuthProviderConfig config, config_());

  auto state_bytes = RandomBytes(16);
  if (!state_bytes) return FailWrap("generate state", state_bytes.error());
  auto verifier_bytes = RandomBytes(32);
  if (!verifier_bytes) return FailWrap("generate state", verifier_bytes.error());

  auto flow = std::make_shared<Flow>();
  flow->state = Hex(*state_bytes);
  flow->verifier = Base64Url(*verifier_bytes);
  flow->config = std::move(config);
  flow->server.set_keep_alive_max_count(1);
  Flow* f = flow.get();
  flow->server.Get("/oauth/callback", [f](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(f->mu);
      // Once answered, later requests get 409 and cannot change the recorded result.
      if (f->answered) {
        res.status = 409;
        res.set_content("This sign-in has already been completed.", "text/plain; charset=utf-8");
        return;
      }
    }
    if (req.has_param("error")) {
      f->Deliver(std::nullopt,
                 fmt::format("OAuth error: {} - {}", Excerpt(req.get_param_value("error")),
                             Excerpt(req.get_param_value("error_description"))));
      res.set_content(CallbackPage("Authorization Failed", "You can close this window.", false),
                      "text/html; charset=utf-8");
      return;
    }
    const std::string state = req.get_param_value("state");
    // A wrong state still counts as the answer: the wait ends with this error, and later requests
    // get 409.
    if (state != f->state) {
      f->Deliver(std::nullopt, fmt::format("state mismatch: expected {}, got {}", Quoted(f->state),
                                           Quoted(Excerpt(state))));
      res.status = 400;
      res.set_content("Invalid state", "text/plain; charset=utf-8");
      return;
    }
    const std::string code = req.get_param_value("code");
    if (code.empty()) {
      f->Deliver(std::nullopt, "no authorization code received");
      res.status = 400;
      res.set_content("Missing code", "text/plain; charset=utf-8");
      return;
    }
    f->Deliver(code, std::nullopt);
    res.set_content(CallbackPage("Authorization Successful!",
                                 "You can close this window and return to NimbraMail.", true),
                    "text/html; charset=utf-8");
  });
  // Lets the system choose a free loopback port. A failure returns before flow_ is set, and the
  // new flow is destroyed.
  const int port = flow->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return Fail("start callback server: cannot listen on 127.0.0.1");
  flow->redirect_url = fmt::format("http://127.0.0.1:{}/oauth/callback", port);
  // The task keeps the flow alive while it serves. listen_after_bind returns false when stopped,
  // so an error is logged only when neither ending nor an answer explains the stop.
  const bool started = listeners_.RunNamed("oauthCallbackServer", [flow, logger = logger_] {
    const bool served = flow->server.listen_after_bind();
    bool ended = false;
    {
      std::lock_guard lock(flow->mu);
      ended = flow->ended || flow->answered;
    }
    if (!served && !ended) logger->Error("OAuth callback server error");
    flow->listener_done = true;
  });
  if (!started) return Fail("start callback server: service is shutting down");

  FormFields params = {{"client_id", flow->config.client_id},
                       {"redirect_uri", flow->redirect_url},
                       {"response_type", "code"},
                       {"state", flow->state},
                       {"access_type", "offline"},
                       {"prompt", "consent"},
                       {"code_challenge", Base64Url(Sha256(flow->verifier))},
                       {"code_challenge_method", "S256"}};
  std::string scopes;
  for (const std::string& s : flow->config.scopes) scopes += (scopes.empty() ? "" : " ") + s;
  params.insert(params.begin() + 3, {"scope", scopes});
  const std::string& base = flow->config.auth_url;
  OAuthFlowStart start{
      .auth_url = base + (base.find('?') == std::string::npos ? "?" : "&") + EncodeForm(params),
      .state = flow->state};
  // The flow becomes current only after every step above succeeded.
  flow_ = std::move(flow);
  logger_->Info("OAuth flow started", {{"provider", provider}, {"callbackPort", port}});
  return start;
}

// The flow's shared_ptr is copied, so a newer StartAuth cannot free it during the wait.
Result<std::string> OAuthService::WaitForCallback(const Context& ctx, const std::string& state) {
  std::shared_ptr<Flow> flow;
  {
    std::lock_guard lock(mu_);
    if (!flow_) return Fail("no active OAuth flow");
    if (flow_->state != state) return Fail("state mismatch");
    flow = flow_;
  }
  // On every way out the listener closes and the flow is forgotten.
  struct End {
    OAuthService& self;
    std::shared_ptr<Flow> flow;
    // When a newer flow has replaced this one, only this flow's listener is stopped, and the newer
    // flow stays current.
    ~End() {
      std::lock_guard lock(self.mu_);
      if (self.flow_ == flow) {
        self.EndFlowLocked();
      } else {
        flow->Stop();
      }
    }
  } end{*this, flow};

  std::optional<std::string> code;
  {
    std::unique_lock lock(flow->mu);
    // Waits until the earlier of wait_limit_ and the context's remaining time (capped at 24
    // hours), or until the context's stop token fires.
    const auto deadline =
        std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(
                                               wait_limit_, ctx.Remaining(std::chrono::hours(24)));
    std::stop_token token = ctx.Token();
    flow->cv.wait_until(lock, token, deadline, [&] { return flow->answered || flow->ended; });
    // A recorded error takes precedence. Without a code, the reasons are checked in order: flow
    // ended, context done, then timeout.
    if (flow->error) return Fail(wrap("OAuth callback error", Error(*flow->error)));
    if (flow->code) code = flow->code;
    if (!code) {
      if (flow->ended) return Fail("no active OAuth flow");
      if (ctx.Done()) return Fail(ctx.Err());
      return Fail("OAuth flow timed out waiting for callback");
    }
  }
  // Runs after the flow lock is released. redirect_uri and code_verifier must be the ones sent in
  // StartAuth's URL.
  auto token = RequestToken(ctx, flow->config,
                            {{"grant_type", "authorization_code"},
                             {"code", *code},
                             {"redirect_uri", flow->redirect_url},
                             {"code_verifier", flow->verifier}});
  if (!token) return FailWrap("exchange code for tokens", token.error());
  return TokenJson(*token);
}

// After checking, the caller's text is stored exactly as given, not re-serialised.
Status OAuthService::StoreTokens(const std::string& email, const std::string& token_json) {
  auto token = ParseStoredToken(token_json);
  if (!token) return FailWrap("invalid token", token.error());
  if (token->access_token.empty() && token->refresh_token.empty())
    return Fail("invalid token: neither access_token nor refresh_token");
  return keychain_.Set(TokenKey(email), token_json);
}

// Any keychain error, not only a missing entry, counts as having no tokens.
bool OAuthService::HasTokens(const std::string& email) const {
  return keychain_.Get(TokenKey(email)).has_value();
}

Result<std::string> OAuthService::GetAccessToken(const Context& ctx, const std::string& email) {
  auto stored = keychain_.Get(TokenKey(email));
  if (!stored) return FailWrap("get token from keychain", stored.error());
  auto token = ParseStoredToken(*stored);
  if (!token) return FailWrap("unmarshal token", token.error());
  // Example: an expiry of 12:10 read at 12:06 is within the 5-minute margin, so the token is
  // refreshed. A token without an expiry is always refreshed.
  if (!token->access_token.empty() && token->expiry && *token->expiry - Now() > kRefreshMargin)
    return token->access_token;
  return Refresh(ctx, email, *stored);
}

// Refreshes even when the stored token has not yet expired.
Result<std::string> OAuthService::RefreshAccessToken(const Context& ctx, const std::string& email) {
  auto stored = keychain_.Get(TokenKey(email));
  if (!stored) return FailWrap("get token from keychain", stored.error());
  return Refresh(ctx, email, *stored);
}

Result<std::string> OAuthService::Refresh(const Context& ctx, const std::string& email,
                                          const std::string& stored) {
  auto token = ParseStoredToken(stored);
  if (!token) return FailWrap("unmarshal token", token.error());
  if (token->refresh_token.empty())
    return FailWrap("refresh token", Error("oauth2: token expired and refresh token is not set"));
  auto config = config_();
  if (!config) return FailWrap("refresh token", config.error());
  auto fresh = RequestToken(
      ctx, *config, {{"grant_type", "refresh_token"}, {"refresh_token", token->refresh_token}});
  if (!fresh) return FailWrap("refresh token", fresh.error());
  // Google sends a new refresh token only sometimes; the old one stays valid then.
  if (fresh->refresh_token.empty()) fresh->refresh_token = token->refresh_token;
  // A failed save is only logged, and the new access token is still returned; later calls read the
  // older stored token again.
  if (auto saved = keychain_.Set(TokenKey(email), TokenJson(*fresh)); !saved) {
    logger_->Warn("failed to store refreshed token", {{"email", email}, {"error", saved.error()}});
  }
  logger_->Debug("OAuth token refreshed", {{"email", email}});
  return fresh->access_token;
}

Status OAuthService::RevokeTokens(const Context& ctx, const std::string& email) {
  auto stored = keychain_.Get(TokenKey(email));
  // With nothing stored there is nothing to revoke, and the call succeeds.
  if (!stored) return {};
  if (auto token = ParseStoredToken(*stored); token && !token->refresh_token.empty()) {
    auto config = config_();
    // When no configuration is available, the default endpoints are used, so revocation is still
    // attempted.
    OAuthProviderConfig endpoints = config ? *config : OAuthProviderConfig{};
    const std::string& base = endpoints.revoke_url;
    const std::string url = base + (base.find('?') == std::string::npos ? "?" : "&") +
                            EncodeForm({{"token", token->refresh_token}});
    // The token travels in the URL query with an empty form body. Failures are logged only, so the
    // keychain entry is still deleted.
    auto reply = PostForm(ctx, url, "", kRevokeLimit);
    if (!reply) {
      logger_->Warn("OAuth revoke failed", {{"email", email}, {"error", reply.error()}});
    } else if (reply->status != 200) {
      logger_->Warn("OAuth revoke failed",
                    {{"email", email}, {"error", fmt::format("status {}", reply->status)}});
    }
  }
  if (auto deleted = keychain_.Delete(TokenKey(email)); !deleted) {
    logger_->Warn("failed to delete OAuth tokens from keychain",
                  {{"email", email}, {"error", deleted.error()}});
  }
  // Always succeeds; revoke and delete failures have already been logged.
  return {};
}

}  // namespace nimbra
