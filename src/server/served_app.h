// The App facade behind its loopback server, started and stopped in the one order that is safe
// while pages keep calling: the server listens first, so that a window can load the page at
// once, but answers bound methods 503 "starting" until ServiceStartup has built every service;
// stopping cancels the application context (calls in flight return), ends the event streams and
// the server and waits for its workers, and only then shuts the services down and closes the
// database. Both `serve` and the desktop window run through this.
// Thread safety: one thread drives Listen, StartServices and Stop.
#pragma once

#include <functional>
#include <memory>

#include "app/app.h"
#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "server/loopback_server.h"

namespace nimbra {

class ServedApp {
 public:
  // `app` and `server` must outlive this; the server dispatches to app.Methods().
  ServedApp(App& app, LoopbackServer& server) : app_(app), server_(server) {}
  // Stops, unless Stop ran already.
  ~ServedApp();
  ServedApp(const ServedApp&) = delete;
  ServedApp& operator=(const ServedApp&) = delete;

  // Binds the port and serves pages and events; bound methods answer 503 "starting".
  Status Listen(int port);
  // Builds and starts the services under a new application context, then opens the calls.
  // On failure everything is stopped again and the error of ServiceStartup returned.
  Status StartServices(const StartupOptions& options = {});
  // Server first, services after; waits for every call and background task. Idempotent.
  void Stop();

 private:
  App& app_;
  LoopbackServer& server_;
  std::function<void()> cancel_;
  bool services_started_ = false;
  bool stopped_ = false;
};

}  // namespace nimbra
