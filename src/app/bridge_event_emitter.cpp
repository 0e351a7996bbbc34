/*
 * Reads the application pointer once per event and forwards the event to it; if none is set, the
 * event is dropped.
 */
#include "app/bridge_event_emitter.h"

#include "app/desktop_host.h"

namespace nimbra {

void BridgeEventEmitter::Emit(std::string_view name, const nlohmann::json& payload) {
  if (DesktopApplication* application = application_.load()) application->EmitEvent(name, payload);
}

}  // namespace nimbra
