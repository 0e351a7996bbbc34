// One IMAP connection: greeting, capabilities, STARTTLS, tagged commands with their untagged
// data, authentication and IDLE. The protocol engine under IMAPClient and IMAPIdleWatcher.
//
// After a network failure, a malformed completion or a cancellation in the middle of a command,
// the session is broken: the server may still be answering that command, so later commands fail
// with the original error instead of reading someone else's answers. (IDLE is the exception: a
// cancelled wait for IDLE data leaves the session usable, so that it can be ended with DONE.)
//
// Thread safety: not thread-safe; the owner serialises its use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "backend/core/context.h"
#include "backend/core/result.h"
#include "backend/mailclient/imap/command_builder.h"
#include "backend/mailclient/imap/response_reader.h"
#include "backend/mailclient/imap/responses.h"
#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/net/connection.h"

namespace nimbra::imap {

enum class Security { ImplicitTls, StartTls, None };

// The server answered a command with NO or BAD (as opposed to a transport failure).
inline const Sentinel ErrCommandRefused{"imap: command refused"};
// Part of an answer could not be parsed although its framing held (the command fails; the
// session stays usable). The contract's ErrUnreadableAnswer itself.
inline const Sentinel& ErrMalformedResponse = ErrUnreadableAnswer;

// Ceilings per kind of command: a hostile or broken server gets a clear error long before it
// can make us hold more than the command could plausibly need.
ReadLimits ControlLimits();   // greeting, CAPABILITY, LOGIN, SELECT, LIST, STATUS, STORE, ...
ReadLimits EnvelopeLimits();  // FETCH of envelopes, flags, structures and header fields
ReadLimits BodyLimits();      // FETCH of whole messages

// "ssl"/"tls", "starttls", "none" (exact); nullopt for anything else.
std::optional<Security> ParseSecurity(std::string_view text);

class Session {
 public:
  // Receives each untagged response that arrives while a command runs. An error stops further
  // calls; the command is still read to its end and then fails with that error.
  using UntaggedHandler = std::function<Status(UntaggedResponse&)>;

  // Connects, secures (implicit TLS or STARTTLS), reads the greeting and learns the
  // capabilities. Dial and TLS failures come back as they are (callers add their context).
  // `io_timeout` (0: none) fails any wait in which no byte moves for that long (ErrTimeout);
  // a slow server that keeps sending is not cut. IDLE waits are exempt: they end by the
  // caller's context.
  static Result<std::unique_ptr<Session>> Dial(const Context& ctx, const std::string& host,
                                               int port, Security security,
                                               std::chrono::milliseconds io_timeout = {},
                                               const std::string& trusted_cert_sha256 = {});
  ~Session();

  // Capability names are compared case-insensitively.
  bool HasCapability(std::string_view name) const;
  Status RefreshCapabilities(const Context& ctx);

  // Runs one command; returns its OK completion. A NO or BAD completion fails with
  // "imap: NO [CODE args] text" (the response code, when there is one, stays in the text).
  // Its answer is read under `limits` (ControlLimits() when not given). Untagged FETCH data that
  // cannot be parsed reaches the handler as MalformedData; any other unparseable untagged
  // response fails the command with ErrMalformedResponse.
  Result<StatusResponse> Execute(const Context& ctx, const Command& command,
                                 const UntaggedHandler& on_untagged = nullptr);
  Result<StatusResponse> Execute(const Context& ctx, const Command& command,
                                 const UntaggedHandler& on_untagged, const ReadLimits& limits);

  // LOGIN user password.
  Status Login(const Context& ctx, std::string_view user, std::string_view password);
  // AUTHENTICATE mechanism, sending `initial` (raw bytes; Base64 is added here) inline when the
  // server offers SASL-IR, else after its first continuation. Later challenges are answered
  // with respond(decoded challenge).
  Status Authenticate(const Context& ctx, std::string_view mechanism, std::string_view initial,
                      const std::function<std::string(std::string_view)>& respond);

  // IDLE: StartIdle waits for the server's continuation; ReadIdle waits for one response and
  // hands untagged data to the handler (a cancelled ReadIdle leaves the session usable);
  // EndIdle sends DONE and reads the completion.
  Status StartIdle(const Context& ctx, const UntaggedHandler& on_untagged);
  Status ReadIdle(const Context& ctx, const UntaggedHandler& on_untagged);
  Status EndIdle(const Context& ctx, const UntaggedHandler& on_untagged);

  Status Logout(const Context& ctx);
  Status Close();
  bool Broken() const { return broken_.has_value(); }

 private:
  Session(std::unique_ptr<net::Connection> conn, std::chrono::milliseconds io_timeout);
  Status ReadGreeting(const Context& ctx);
  Status StartTls(const Context& ctx);
  std::string NextTag();
  Status Send(const Context& ctx, std::string_view text);
  // The next response; an untagged one that cannot be parsed comes back as MalformedData.
  Result<Response> Read(const Context& ctx);
  // Handles what the session itself tracks (capabilities, BYE), then the caller's handler.
  void Dispatch(UntaggedResponse& untagged, const UntaggedHandler& handler, Status& first_error);
  Error Fault(Error err);  // marks the session broken
  void TakeCapabilities(const StatusResponse& status);

  std::unique_ptr<net::Connection> conn_;
  const std::chrono::milliseconds io_timeout_;
  ResponseReader reader_;
  uint32_t next_tag_ = 1;
  std::set<std::string> capabilities_;  // upper case
  std::optional<Error> broken_;
  std::string bye_text_;
  std::string idle_tag_;
};

// "imap: NO [CODE args] text" for a failed completion.
Error CompletionError(const StatusResponse& status);

}  // namespace nimbra::imap
