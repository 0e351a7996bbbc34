// The bound methods by name: what the loopback server and `nimbramail call` dispatch through.
// Each handler decodes its JSON argument array by its C++ parameter types, runs the method and
// encodes the result; a wrong argument count or type is an error naming the method.
// Thread safety: Call may run from any thread at once once registration is finished.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/result.h"

namespace nimbra {

class MethodTable {
 public:
  // args is the JSON array of arguments in order; the result is the method's JSON result (null
  // for none) or its error text.
  using Handler = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

  void Add(std::string name, Handler handler);
  bool Has(std::string_view name) const;
  // Fails with "unknown method <name>" (ErrUnknownMethod) for a name that is not bound.
  Result<nlohmann::json> Call(std::string_view name, const nlohmann::json& args) const;
  std::vector<std::string> Names() const;

  // Files that the loopback server hands to a browser as downloads, by kind ("attachment") and
  // id: the bytes and the name to propose. Not bound methods; they never travel as JSON.
  struct Download {
    std::string filename{};
    std::string data{};
  };
  using DownloadHandler = std::function<Result<Download>(int64_t id)>;
  void AddDownload(std::string kind, DownloadHandler handler);
  // Fails with "unknown download %s" for a kind that is not registered.
  Result<Download> FetchDownload(std::string_view kind, int64_t id) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
  std::map<std::string, DownloadHandler, std::less<>> downloads_;
};

}  // namespace nimbra
