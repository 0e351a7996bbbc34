// SASL initial responses of the mechanisms our mail engines speak, and the Base64 they travel in.
// Shared by IMAP (AUTHENTICATE) and SMTP (AUTH).
#pragma once

#include <string>
#include <string_view>

#include "backend/core/result.h"

namespace nimbra::sasl {

std::string Base64Encode(std::string_view data);
// Standard alphabet with padding; whitespace is not accepted.
Result<std::string> Base64Decode(std::string_view text);

// PLAIN (RFC 4616): authzid NUL authcid NUL password.
std::string PlainResponse(std::string_view authzid, std::string_view user,
                          std::string_view password);
// XOAUTH2: "user=" user ^A "auth=Bearer " token ^A ^A.
std::string XOAuth2Response(std::string_view user, std::string_view token);
// OAUTHBEARER (RFC 7628) without host or port: "n,a=" user "," ^A "auth=Bearer " token ^A ^A,
// with "," and "=" in the user name escaped as "=2C" and "=3D".
std::string OAuthBearerResponse(std::string_view user, std::string_view token);
// What an OAUTHBEARER client sends after an error challenge: a lone ^A, so that the server
// finishes the exchange with its failure.
inline constexpr std::string_view kOAuthBearerErrorAck = "\x01";

}  // namespace nimbra::sasl
