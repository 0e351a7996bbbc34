// The event emitter of a running program: forwards every event to the host application, which
// delivers it to the connected pages. Without an application (before the host has set one, or in
// a one-shot `nimbramail call`) events go nowhere, as nothing is listening.
// Thread safety: Emit and SetApplication may be called from any thread at once.
#pragma once

#include <atomic>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "backend/services/event_emitter.h"

namespace nimbra {

class DesktopApplication;

class BridgeEventEmitter final : public EventEmitter {
 public:
  // application may be null; it must outlive this emitter or be replaced first.
  explicit BridgeEventEmitter(DesktopApplication* application = nullptr)
      : application_(application) {}

  void SetApplication(DesktopApplication* application) { application_.store(application); }
  void Emit(std::string_view name, const nlohmann::json& payload) override;

 private:
  std::atomic<DesktopApplication*> application_;
};

}  // namespace nimbra
