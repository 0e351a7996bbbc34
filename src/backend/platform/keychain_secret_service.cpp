// OSKeychain over the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret.
#ifndef _WIN32

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "backend/platform/keychain.h"

namespace nimbra {
namespace {

// Items carry the service name and the key as attributes; the schema name keeps our items apart
// from other programs' items that happen to use the same attribute names.
const SecretSchema kSchema = {
    "org.nimbramail.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// GLib's messages describe the store, never the secret, so they may be shown and logged.
Error StoreError(const GError* error) {
  std::string message = error->message != nullptr ? error->message : "unknown error";
  // No session bus ("Cannot autolaunch D-Bus without X11 $DISPLAY") or no Secret Service on it.
  if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) {
    return Error::With(ErrKeychainUnavailable, message);
  }
  return Error(std::move(message));
}

}  // namespace

Status OSKeychain::Set(std::string_view key, std::string_view secret) {
  const std::string key_text(key);
  const std::string label = service_name_ + ":" + key_text;
  // SecretValue keeps the bytes in non-pageable memory and wipes them on release.
  SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "text/plain"));
  GError* raw_error = nullptr;
  gboolean stored = secret_password_store_binary_sync(
      &kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw_error,
      "service", service_name_.c_str(), "key", key_text.c_str(), nullptr);
  GErrorPtr error(raw_error);
  if (error) return Fail(StoreError(error.get()));
  if (!stored) return Fail(Error::With(ErrKeychainUnavailable, "the secret was not stored"));
  logger_->Debug("keychain: credential stored", {{"email", key_text}});
  return {};
}

Result<std::string> OSKeychain::Get(std::string_view key) const {
  const std::string key_text(key);
  GError* raw_error = nullptr;
  SecretValuePtr value(secret_password_lookup_binary_sync(&kSchema, nullptr, &raw_error, "service",
                                                          service_name_.c_str(), "key",
                                                          key_text.c_str(), nullptr));
  GErrorPtr error(raw_error);
  if (error) return Fail(StoreError(error.get()));
  if (!value) return Fail(ErrCredentialNotFound);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

Status OSKeychain::Delete(std::string_view key) {
  const std::string key_text(key);
  GError* raw_error = nullptr;
  gboolean removed = secret_password_clear_sync(&kSchema, nullptr, &raw_error, "service",
                                                service_name_.c_str(), "key", key_text.c_str(),
                                                nullptr);
  GErrorPtr error(raw_error);
  if (error) return Fail(StoreError(error.get()));
  if (!removed) return Fail(ErrCredentialNotFound);
  logger_->Debug("keychain: credential deleted", {{"email", key_text}});
  return {};
}

}  // namespace nimbra

#endif  // !_WIN32
