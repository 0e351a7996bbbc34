/*
 * Publishes and reads the instance's port, token and pid as JSON in the data directory.
 * WriteInstanceFile writes a temporary file created with mode 0600 and renames it over the target.
 * ReadInstanceFile validates the fields, and InstanceFile ties the file's lifetime to an object's
 * scope.
 */
#include "server/instance_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nimbra {
namespace fs = std::filesystem;

Status WriteInstanceFile(const fs::path& dir, const InstanceInfo& info) {
  const fs::path target = dir / kInstanceFileName;
  // The temporary file sits in the same directory as the target so the rename stays on one
  // filesystem, and the pid keeps concurrent writers apart.
  const fs::path temp = dir / fmt::format(".{}.{}", kInstanceFileName, getpid());
  const std::string text =
      nlohmann::json{{"port", info.port}, {"token", info.token}, {"pid", info.pid}}.dump(2);
  ::unlink(temp.c_str());
  // Any leftover file of that name was unlinked first, because O_EXCL would otherwise fail.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("write instance file: {}", std::strerror(errno)));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure so the loop cannot spin, and the temporary file is
    // removed.
    if (n <= 0) {
      int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return Fail(fmt::format("write instance file: {}", std::strerror(saved)));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    return Fail(fmt::format("write instance file: {}", std::strerror(saved)));
  }
  return {};
}

Result<InstanceInfo> ReadInstanceFile(const fs::path& dir) {
  std::ifstream in(dir / kInstanceFileName);
  if (!in) return Fail("no instance file");
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto json = nlohmann::json::parse(buffer.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("port") ||
      !json["port"].is_number_integer() || !json.contains("token") || !json["token"].is_string()) {
    return Fail("malformed instance file");
  }
  InstanceInfo info;
  info.port = json["port"].get<int>();
  info.token = json["token"].get<std::string>();
  if (json.contains("pid") && json["pid"].is_number_integer()) info.pid = json["pid"].get<long>();
  // The pid is optional and stays 0 when absent. The port must be 1 to 65535 and the token
  // non-empty.
  if (info.port <= 0 || info.port > 65535 || info.token.empty()) return Fail("malformed instance file");
  return info;
}

InstanceFile::InstanceFile(fs::path dir, const InstanceInfo& info, Status& written)
    : dir_(std::move(dir)) {
  written = WriteInstanceFile(dir_, info);
  // The destructor deletes the file only if this object wrote it.
  written_ = written.has_value();
}

InstanceFile::~InstanceFile() {
  if (!written_) return;
  std::error_code ec;
  fs::remove(dir_ / kInstanceFileName, ec);  // gone already is fine; nothing else can be done
}

}  // namespace nimbra
