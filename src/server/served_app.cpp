#include "server/served_app.h"

#include <utility>

namespace nimbra {

ServedApp::~ServedApp() { Stop(); }

Status ServedApp::Listen(int port) { return server_.Start(port); }

Status ServedApp::StartServices(const StartupOptions& options) {
  auto [ctx, cancel] = Context::WithCancel(Context());
  cancel_ = std::move(cancel);
  services_started_ = true;
  if (auto started = app_.ServiceStartup(ctx, options); !started) {
    Stop();
    return started;
  }
  server_.OpenCalls();
  return {};
}

void ServedApp::Stop() {
  if (stopped_) return;
  stopped_ = true;
  // Cancelled first, so that a call blocked on the network returns and the server's wait for
  // its workers below is short.
  if (cancel_) cancel_();
  server_.Stop();
  if (services_started_) app_.ServiceShutdown();
}

}  // namespace nimbra
