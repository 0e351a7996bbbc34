/*
 * Keeps the bound methods and the download handlers in two name-keyed maps and dispatches by name.
 * Add and AddDownload replace any handler already under that name, so the last registration wins.
 * Call and FetchDownload look up a string_view through the transparent comparator without building
 * a string, and fail when the name is absent.
 */
#include "app/method_table.h"

#include "app/error_code.h"
#include "backend/core/excerpt.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nimbra {

void MethodTable::Add(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

bool MethodTable::Has(std::string_view name) const { return handlers_.contains(name); }

Result<nlohmann::json> MethodTable::Call(std::string_view name, const nlohmann::json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    // The name is passed through Excerpt before it goes into the error text.
    Error unknown(fmt::format("unknown method {}", Excerpt(name)));
    return Fail(std::move(unknown.Mark(ErrUnknownMethod)));
  }
  return it->second(args);
}

std::vector<std::string> MethodTable::Names() const {
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  return names;
}

void MethodTable::AddDownload(std::string kind, DownloadHandler handler) {
  downloads_.insert_or_assign(std::move(kind), std::move(handler));
}

Result<MethodTable::Download> MethodTable::FetchDownload(std::string_view kind, int64_t id) const {
  auto it = downloads_.find(kind);
  if (it == downloads_.end()) return Fail(fmt::format("unknown download {}", kind));
  return it->second(id);
}

}  // namespace nimbra
