// Google's token and revocation endpoints played by a local HTTPS server (test CA certificate for
// 127.0.0.1): it checks what a real provider checks (client, code, PKCE verifier, refresh token)
// and answers as the provider does. A test decides the access tokens it hands out.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/mailclient/sasl.h"
#include "backend/services/oauth_service.h"
#include "support/test_ca.h"

namespace nimbra::testing {

// The server's handlers run on its own thread while tests call Grant, AcceptRefresh and the
// getters from theirs, so every shared member is read and written under mu_.
class FakeGoogle {
 public:
  FakeGoogle()
      : server_(TestCA::Get().ServerCertificate().cert.c_str(),
                TestCA::Get().ServerCertificate().key.c_str()) {
    // Each request's parameters are recorded before any check, so TokenRequests also counts
    // refused requests.
    server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      token_requests_.push_back(req.params);
      auto param = [&](const char* key) { return req.get_param_value(key); };
      // Client credentials are checked first and must match those returned by Config().
      if (param("client_id") != "client-1" || param("client_secret") != "secret-1") {
        return Refuse(res, "invalid_client", "The OAuth client was not found.");
      }
      if (param("grant_type") == "authorization_code") {
        auto it = codes_.find(param("code"));
        // The code must have been granted, and the verifier's S256 hash must equal the challenge
        // from the last Grant. Erasing the code after use makes each code work only once.
        if (it == codes_.end() || Challenge(param("code_verifier")) != challenge_) {
          return Refuse(res, "invalid_grant", "Malformed auth code.");
        }
        res.set_content(it->second, "application/json");
        codes_.erase(it);
        return;
      }
      if (param("grant_type") == "refresh_token") {
        // The refresh answer is not consumed: the same token can be refreshed again until
        // AcceptRefresh changes it.
        if (param("refresh_token") != refresh_token_) {
          return Refuse(res, "invalid_grant", "Token has been expired or revoked.");
        }
        res.set_content(refresh_answer_, "application/json");
        return;
      }
      Refuse(res, "unsupported_grant_type", "Invalid grant_type.");
    });
    // Each revoked token is recorded, and the response keeps its default success status with an
    // empty body.
    server_.Post("/revoke", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      revoked_.push_back(req.get_param_value("token"));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      // done_ is set only once listen returns, which is what the destructor's stop loop waits for.
      done_ = true;
    });
  }
  ~FakeGoogle() {
    // stop() does nothing until the server runs: repeat it until the thread is out.
    while (!done_) {
      server_.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
  }

  OAuthProviderConfig Config() const {
    OAuthProviderConfig config;
    config.client_id = "client-1";
    config.client_secret = "secret-1";
    // No handler serves /auth. Tests read the flow's parameters from this URL's query instead of
    // visiting it.
    config.auth_url = fmt::format("https://127.0.0.1:{}/auth", port_);
    config.token_url = fmt::format("https://127.0.0.1:{}/token", port_);
    config.revoke_url = fmt::format("https://127.0.0.1:{}/revoke", port_);
    return config;
  }

  // The consent page's decision: `code` is exchanged for `answer` (the token endpoint's body)
  // when the flow's PKCE challenge is `challenge`.
  void Grant(const std::string& code, const std::string& challenge, const std::string& answer) {
    std::lock_guard lock(mu_);
    codes_[code] = answer;
    challenge_ = challenge;
  }
  void AcceptRefresh(const std::string& refresh_token, const std::string& answer) {
    std::lock_guard lock(mu_);
    refresh_token_ = refresh_token;
    refresh_answer_ = answer;
  }
  size_t TokenRequests() const {
    std::lock_guard lock(mu_);
    return token_requests_.size();
  }
  std::vector<std::string> Revoked() const {
    std::lock_guard lock(mu_);
    return revoked_;
  }

  // S256 form: SHA-256 of the verifier, Base64 with '+' and '/' swapped for '-' and '_', and
  // trailing '=' removed. A 32-byte digest becomes 44 characters with one '=', so 43 remain.
  static std::string Challenge(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
    std::string text = sasl::Base64Encode(std::string_view(reinterpret_cast<char*>(digest), len));
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
  }

 private:
  static void Refuse(httplib::Response& res, const std::string& error,
                     const std::string& description) {
    // Refusals use status 400 with an OAuth-style body of error and error_description.
    res.status = 400;
    res.set_content(nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
                    "application/json");
  }

  httplib::SSLServer server_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<httplib::Params> token_requests_;
  std::map<std::string, std::string> codes_;
  // Only one challenge is kept, so a later Grant replaces it for every code still waiting.
  std::string challenge_;
  std::string refresh_token_;
  std::string refresh_answer_;
  std::vector<std::string> revoked_;
};

}  // namespace nimbra::testing
