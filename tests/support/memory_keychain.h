// A Keychain kept in memory, for unit tests only: the product never stores a secret anywhere but
// the operating system's credential store. Failures can be injected per operation.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "backend/platform/keychain.h"

namespace nimbra::testing {

class MemoryKeychain : public Keychain {
 public:
  Status Set(std::string_view key, std::string_view secret) override;
  Result<std::string> Get(std::string_view key) const override;
  Status Delete(std::string_view key) override;

  // From now on every call of that operation fails with `err` (nullopt: works again).
  void FailSet(std::optional<Error> err);
  void FailGet(std::optional<Error> err);
  void FailDelete(std::optional<Error> err);

  // Every stored key and secret.
  std::map<std::string, std::string> Entries() const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<Error> fail_set_, fail_get_, fail_delete_;
};

}  // namespace nimbra::testing
