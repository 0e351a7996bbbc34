// Whether a downloaded version was signed by the maker: a detached Ed25519 signature of the whole
// file, checked against the public key the program was built with. A checksum from the same answer
// as the download address proves only that the download arrived whole; the signature proves who
// made it.
#pragma once

#include <filesystem>
#include <string_view>

#include "backend/core/result.h"

namespace nimbra {

// Fails with "update signature: %s" when the key is missing or unreadable, the signature is not 64
// bytes of base64, the file cannot be read, or the signature does not match the file.
Status VerifyUpdateSignature(const std::filesystem::path& file, std::string_view signature_base64,
                             std::string_view public_key_pem);

}  // namespace nimbra
