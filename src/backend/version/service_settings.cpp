/*
 * Resolves the service settings from build-time macros, each with a default when the build sets
 * none, and from the environment. The environment is the fallback for the secret and the signing
 * key but wins for the base URL.
 */
#include "backend/version/service_settings.h"

#include <cstdlib>

#include "backend/version/version.h"

#ifndef NIMBRA_API_SECRET
#define NIMBRA_API_SECRET ""
#endif
#ifndef NIMBRA_API_KEY_SALT
#define NIMBRA_API_KEY_SALT "nimbramail-api-v1"
#endif
#ifndef NIMBRA_API_BASE_URL
#define NIMBRA_API_BASE_URL "https://api.nimbramail.com"
#endif
#ifndef NIMBRA_UPDATE_PUBLIC_KEY
#define NIMBRA_UPDATE_PUBLIC_KEY ""
#endif
#ifndef NIMBRA_API_DEV_BASE_URL
#define NIMBRA_API_DEV_BASE_URL "https://api-dev.nimbramail.com"
#endif

namespace nimbra {
namespace {

// An unset variable and an empty one both give an empty string.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string ServiceApiSecret() {
  std::string secret = NIMBRA_API_SECRET;
  return secret.empty() ? Env("NIMBRAMAIL_API_SECRET") : secret;
}

std::string_view ServiceKeySalt() { return NIMBRA_API_KEY_SALT; }

std::string ServiceBaseUrl() {
  std::string url = Env("NIMBRAMAIL_API_BASE_URL");
  if (url.empty()) url = IsDevelopmentBuild() ? NIMBRA_API_DEV_BASE_URL : NIMBRA_API_BASE_URL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool ServiceBaseUrlFromEnvironment() { return !Env("NIMBRAMAIL_API_BASE_URL").empty(); }

std::string UpdatePublicKeyPem() {
  std::string key = NIMBRA_UPDATE_PUBLIC_KEY;
  if (key.empty()) key = Env("NIMBRAMAIL_UPDATE_PUBLIC_KEY");
  if (key.empty()) return {};
  // Only the base64 body is configured, so the PEM header and footer lines are added around it for
  // PEM_read_bio_PUBKEY.
  return "-----BEGIN PUBLIC KEY-----\n" + key + "\n-----END PUBLIC KEY-----\n";
}

}  // namespace nimbra
