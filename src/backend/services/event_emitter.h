// Events from the back end to the user interface: a name ("sync:progress") and one JSON payload.
// Fire-and-forget: Emit returns at once, nothing is queued for a page that is not listening.
// Thread safety: Emit may be called from any thread at once.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace nimbra {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void Emit(std::string_view name, const nlohmann::json& payload) = 0;
};

}  // namespace nimbra
