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

}  // namespace nimbra
