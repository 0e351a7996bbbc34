/*
 * Implements the in-memory Keychain. Every operation takes the one mutex, checks its injected
 * failure first, and only then touches the map. Because the injected failure wins, a failing Set
 * or Delete leaves the stored entries unchanged.
 */
#include "support/memory_keychain.h"

namespace nimbra::testing {

Status MemoryKeychain::Set(std::string_view key, std::string_view secret) {
  std::lock_guard lock(mu_);
  if (fail_set_) return Fail(*fail_set_);
  // A key that already exists gets its secret overwritten, without an error.
  entries_.insert_or_assign(std::string(key), std::string(secret));
  return {};
}

Result<std::string> MemoryKeychain::Get(std::string_view key) const {
  std::lock_guard lock(mu_);
  if (fail_get_) return Fail(*fail_get_);
  // The transparent std::less<> comparator lets find take the string_view directly, without
  // building a std::string.
  auto it = entries_.find(key);
  if (it == entries_.end()) return Fail(ErrCredentialNotFound);
  return it->second;
}

Status MemoryKeychain::Delete(std::string_view key) {
  std::lock_guard lock(mu_);
  if (fail_delete_) return Fail(*fail_delete_);
  auto it = entries_.find(key);
  // A missing key fails here just as in Get, so deleting the same key twice fails the second time.
  if (it == entries_.end()) return Fail(ErrCredentialNotFound);
  entries_.erase(it);
  return {};
}

void MemoryKeychain::FailSet(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  fail_set_ = std::move(err);
}

void MemoryKeychain::FailGet(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  fail_get_ = std::move(err);
}

void MemoryKeychain::FailDelete(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  fail_delete_ = std::move(err);
}

std::map<std::string, std::string> MemoryKeychain::Entries() const {
  std::lock_guard lock(mu_);
  // The copy is made under the lock, so the snapshot is consistent, and it goes into a map with
  // the default comparator as the declared return type asks.
  return {entries_.begin(), entries_.end()};
}

}  // namespace nimbra::testing
