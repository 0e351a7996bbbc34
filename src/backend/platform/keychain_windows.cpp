// OSKeychain over the Windows Credential Manager: one generic credential per secret, target
// "<service>:<key>", user name the key, the secret's UTF-8 bytes as blob.
#ifdef _WIN32

#include <windows.h>
#include <wincred.h>

#include <string>

#include "backend/platform/keychain.h"

namespace nimbra {
namespace {

// The Credential Manager refuses larger blobs for generic credentials.
constexpr size_t kMaxBlobSize = 2560;

// Converts UTF-8 to UTF-16 in two passes: the first call, with no buffer, returns the number of
// wide characters needed, and the second fills a string of exactly that size. Empty input returns
// early, before either call.
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// Maps a Win32 error code onto the Keychain contract, so callers see the same sentinels as on
// Linux; any other code keeps only its number in the text.
Error StoreError(DWORD code) {
  if (code == ERROR_NOT_FOUND) return Error(ErrCredentialNotFound);
  if (code == ERROR_NO_SUCH_LOGON_SESSION) {
    return Error::With(ErrKeychainUnavailable, "no logon session");
  }
  return Error("credential manager error " + std::to_string(code));
}

}  // namespace

Status OSKeychain::Set(std::string_view key, std::string_view secret) {
  // Checked before any conversion, so a 3000-byte token fails here and the store is not touched.
  if (secret.size() > kMaxBlobSize) return Fail("data passed to Set was too big");
  // Target "<service>:<key>", e.g. "nimbramail:oauth:<email>"; Get and Delete build the same text,
  // since the target and type alone identify the credential.
  std::wstring target = Widen(service_name_ + ":" + std::string(key));
  std::wstring user = Widen(key);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return Fail(StoreError(GetLastError()));
  logger_->Debug("keychain: credential stored", {{"email", std::string(key)}});
  return {};
}

Result<std::string> OSKeychain::Get(std::string_view key) const {
  std::wstring target = Widen(service_name_ + ":" + std::string(key));
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    return Fail(StoreError(GetLastError()));
  }
  std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  // Wipes the secret in the buffer the store handed back before freeing it; the returned string is
  // the copy the caller gets.
  SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
  CredFree(cred);
  return secret;
}

Status OSKeychain::Delete(std::string_view key) {
  std::wstring target = Widen(service_name_ + ":" + std::string(key));
  // A missing credential fails with ERROR_NOT_FOUND, which StoreError turns into
  // ErrCredentialNotFound.
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return Fail(StoreError(GetLastError()));
  logger_->Debug("keychain: credential deleted", {{"email", std::string(key)}});
  return {};
}

}  // namespace nimbra

#endif  // _WIN32
