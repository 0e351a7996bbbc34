// Where the online service is and how this build signs its requests, fixed at build time.
// The secret and the salt are never logged.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// The build's API secret, else the environment's "NIMBRAMAIL_API_SECRET"; empty when neither
// is set (the program then runs without the online-service components).
std::string ServiceApiSecret();
// The salt of the request-key derivation; the service must use the same text.
std::string_view ServiceKeySalt();
// The environment's "NIMBRAMAIL_API_BASE_URL" when set (self-hosted services, tests), else the
// build's development URL when the version is "dev", else its production URL. No trailing "/".
std::string ServiceBaseUrl();
// Whether the environment names the service (NIMBRAMAIL_API_BASE_URL): a development build then
// talks to that service about updates too, which it never does with the maker's.
bool ServiceBaseUrlFromEnvironment();
// The public key that signs new versions, as PEM: the build's, else the environment's
// "NIMBRAMAIL_UPDATE_PUBLIC_KEY" (the base64 line of the PEM form either way); empty when neither.
std::string UpdatePublicKeyPem();

}  // namespace nimbra
