// The file through which a running instance can be found: its port and access token, readable by
// this user only. A second `nimbramail` uses it to ask for the window, `nimbramail call` to reach
// the back end.
#pragma once

#include <filesystem>
#include <string>

#include "backend/core/result.h"

namespace nimbra {

struct InstanceInfo {
  int port = 0;
  std::string token{};  // a secret
  long pid = 0;
};

inline constexpr const char* kInstanceFileName = "instance.json";

// Writes dir/instance.json with permissions 0600 through a temporary file and a rename, so a
// reader never sees half a file and the secret is never readable by others, not even briefly.
Status WriteInstanceFile(const std::filesystem::path& dir, const InstanceInfo& info);
// Fails when the file is missing or malformed.
Result<InstanceInfo> ReadInstanceFile(const std::filesystem::path& dir);

// Writes the file at construction and removes it when destroyed.
class InstanceFile {
 public:
  InstanceFile(std::filesystem::path dir, const InstanceInfo& info, Status& written);
  ~InstanceFile();
  InstanceFile(const InstanceFile&) = delete;
  InstanceFile& operator=(const InstanceFile&) = delete;

 private:
  std::filesystem::path dir_;
  bool written_ = false;
};

}  // namespace nimbra
