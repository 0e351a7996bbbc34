/*
 * Checks an Ed25519 signature over a downloaded file. The PEM key is parsed with OpenSSL and must
 * be an Ed25519 key, and the base64 signature must decode to exactly 64 bytes. Only then is the
 * whole file read into memory and checked in a single EVP_DigestVerify call. Each failure returns
 * its own "update signature" message.
 */
#include "backend/services/update_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace nimbra {
namespace {

// Any other decoded length is refused before the file is read.
constexpr size_t kEd25519SignatureSize = 64;

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// BIO_new_mem_buf reads pem where it lies; text that does not parse as a public key yields null,
// which the caller reports as a wrong key.
std::unique_ptr<EVP_PKEY, PKeyFree> ReadPublicKey(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, PKeyFree>(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// Standard base64 with padding; nullopt-like empty result for anything else.
std::vector<unsigned char> DecodeBase64(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  }
  // Base64 comes in groups of four characters; any other length, or nothing left after removing
  // line breaks and spaces, gives an empty result that fails the size check.
  if (clean.empty() || clean.size() % 4 != 0) return {};
  std::vector<unsigned char> out(clean.size() / 4 * 3);
  // EVP_DecodeBlock counts a zero byte for each padding character, so these are taken off: a
  // 64-byte signature is 88 characters ending in "==", decodes to 66 and is cut to 64.
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return {};
  size_t padding = 0;
  if (clean.ends_with("==")) {
    padding = 2;
  } else if (clean.ends_with('=')) {
    padding = 1;
  }
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

}  // namespace

Status VerifyUpdateSignature(const std::filesystem::path& file, std::string_view signature_base64,
                             std::string_view public_key_pem) {
  if (public_key_pem.empty()) return Fail("update signature: no signing key is configured");
  auto key = ReadPublicKey(public_key_pem);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    return Fail("update signature: the configured key is not an Ed25519 public key");
  }
  auto signature = DecodeBase64(signature_base64);
  if (signature.size() != kEd25519SignatureSize) {
    return Fail("update signature: not an Ed25519 signature");
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // A file that could not be opened leaves failbit set without eofbit and is reported here.
  if (!in.eof() && in.fail()) return Fail("update signature: cannot read the download");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 signs the message itself, in one pass: no separate digest.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return Fail("update signature: cannot start the check");
  }
  // Only 1 means a match; 0 for a wrong signature and negative values for errors both fail.
  if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) !=
      1) {
    return Fail("update signature: the download is not signed by the maker");
  }
  return {};
}

}  // namespace nimbra
