/*
 * Builds the raw SASL initial responses and converts them to and from Base64 with OpenSSL's block
 * functions; callers Base64-encode each response before sending it.
 */
#include "backend/mailclient/sasl.h"

#include <openssl/evp.h>

#include <vector>

namespace nimbra::sasl {

std::string Base64Encode(std::string_view data) {
  // Four characters per started group of three bytes, padding included: 5 input bytes give (5+2)/3
  // = 2 groups, so 8 characters.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  // n is the count of characters written, without the terminator EVP_EncodeBlock adds after them.
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // Only whole four-character groups decode, so "abc" is refused here before OpenSSL sees it.
  if (text.size() % 4 != 0) return Fail("invalid base64");
  std::string out(3 * (text.size() / 4), '\0');
  // Empty input yields an empty string without calling OpenSSL.
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Fail("invalid base64");
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (text.ends_with("==")) len -= 2;
  else if (text.ends_with("=")) len -= 1;
  // For example, "YQ==" decodes to 3 bytes, and dropping the two padded ones leaves 1.
  out.resize(len);
  return out;
}

std::string PlainResponse(std::string_view authzid, std::string_view user,
                          std::string_view password) {
  std::string out(authzid);
  out.push_back('\0');
  out += user;
  out.push_back('\0');
  out += password;
  return out;
}

std::string XOAuth2Response(std::string_view user, std::string_view token) {
  std::string out = "user=";
  out += user;
  out += "\x01" "auth=Bearer ";
  out += token;
  out += "\x01\x01";
  return out;
}

std::string OAuthBearerResponse(std::string_view user, std::string_view token) {
  std::string out = "n,a=";
  // Escaping comma and equals keeps the user name from ending the "a=" field early.
  for (char c : user) {
    if (c == ',') out += "=2C";
    else if (c == '=') out += "=3D";
    else out.push_back(c);
  }
  out += ",\x01" "auth=Bearer ";
  out += token;
  out += "\x01\x01";
  return out;
}

}  // namespace nimbra::sasl
