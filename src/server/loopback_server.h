// The loopback HTTP server through which every page (the desktop window's web view or any browser
// on this machine) reaches the back end:
//   GET  /...              the embedded front end
//   POST /api/<Method>     a JSON array of arguments -> 200 {"result": ...} or 200 {"error": "..."}
//   GET  /api/events       Server-Sent Events, one record per emitted event
//   POST /ipc/show-window  a second instance asks this one to show its window
// Access: a random per-process token. A page URL carries it once (?token=...), which the server
// trades for an HttpOnly, SameSite=Strict session cookie; /api and /ipc need that cookie or an
// "Authorization: Bearer <token>" header. Requests for any Host but 127.0.0.1:<port>, or from a
// foreign Origin, are refused, which also defeats DNS rebinding.
// Bound methods are answered only between OpenCalls and Stop: before, a call gets 503 "starting"
// (the services are still being built), after, 503 "stopping". Pages, assets and the event
// stream are served throughout.
// Thread safety: requests run on the server's worker pool; Start/OpenCalls/Stop from one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "server/event_hub.h"

namespace nimbra {

class MethodTable;

class LoopbackServer {
 public:
  static constexpr const char* kHost = "127.0.0.1";
  static constexpr const char* kSessionCookie = "nimbra_session";

  // `methods` must outlive the server.
  LoopbackServer(std::shared_ptr<Logger> logger, const MethodTable& methods);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Called (on a worker) when another instance asks for the window. Set before Start.
  void SetShowWindowHandler(std::function<void()> handler);
  // Binds 127.0.0.1:port (0 picks a free port) and serves on a thread of its own.
  // Fails when the port cannot be bound.
  Status Start(int port);
  // From now on bound methods are dispatched to the method table. Everything the methods use
  // must be built before this call: it publishes that work to the worker threads.
  void OpenCalls();
  // Refuses new calls, ends every event stream, stops accepting and waits for the workers, so
  // that no call is running once it returns. Idempotent.
  void Stop();

  int Port() const;
  // The access token; a secret: never log it.
  const std::string& Token() const;
  // "http://127.0.0.1:<port>/?token=<token>": the one URL that opens the user interface.
  std::string PageUrl() const;
  // Where events for the pages go.
  EventHub& Events();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbra
