/*
 * Drives one IMAP connection. Dial connects, reads the greeting, optionally upgrades with STARTTLS
 * and learns the capabilities; after that, each command goes through Execute, Authenticate or the
 * IDLE calls, which send a fresh tag and read responses until the completion carrying that tag.
 * Read turns the ResponseReader's framed bytes into typed responses. Dispatch updates the
 * capability set and the BYE text before passing untagged data to the caller's handler, and keeps
 * the first error it meets. Transport failures pass through Fault, which records the first one in
 * broken_, so later commands fail at once instead of reading answers meant for another command.
 */
#include "backend/mailclient/imap/session.h"

#include <cctype>

#include <fmt/format.h>

#include "backend/core/ascii.h"
#include "backend/core/logging.h"
#include "backend/mailclient/imap/response_parser.h"
#include "backend/mailclient/mail_client.h"
#include "backend/mailclient/sasl.h"

namespace nimbra::imap {
namespace {

std::string_view KindText(StatusKind kind) {
  switch (kind) {
    case StatusKind::Ok: return "OK";
    case StatusKind::No: return "NO";
    case StatusKind::Bad: return "BAD";
    case StatusKind::Preauth: return "PREAUTH";
    case StatusKind::Bye: return "BYE";
  }
  return "?";
}

// "* <number> FETCH ..." : the position of the message whose data this was.
uint32_t FetchPosition(std::string_view raw) {
  if (!raw.starts_with("* ")) return 0;
  raw.remove_prefix(2);
  uint64_t seq = 0;
  size_t i = 0;
  for (; i < raw.size() && i < 10 && raw[i] >= '0' && raw[i] <= '9'; ++i)
    seq = seq * 10 + static_cast<uint64_t>(raw[i] - '0');
  if (i == 0 || seq == 0 || seq > UINT32_MAX) return 0;
  raw.remove_prefix(i);
  if (raw.size() < 6 || AsciiUppercase(raw.substr(0, 6)) != " FETCH") return 0;
  return static_cast<uint32_t>(seq);
}

}  // namespace

// Used for the greeting, authentication and IDLE, which carry only short status and capability
// lines.
ReadLimits ControlLimits() {
  return ReadLimits{.max_line = 256 * 1024,
                    .max_literal = 64 * 1024,
                    .max_response = 1024 * 1024,
                    .max_depth = 32};
}

ReadLimits EnvelopeLimits() {
  // An envelope with a few thousand recipients fits in a line of 1 MiB; header fields of the
  // classification headers are small literals.
  return ReadLimits{.max_line = 1024 * 1024,
                    .max_literal = 1024 * 1024,
                    .max_response = 4 * 1024 * 1024,
                    .max_depth = 32};
}

// max_response is 1 MiB above max_literal, which leaves room for the lines around one literal of
// the largest allowed size (257 − 256 = 1 MiB).
ReadLimits BodyLimits() {
  // Far above what mail servers accept for one message (commonly 25 to 50 MiB).
  return ReadLimits{.max_line = 1024 * 1024,
                    .max_literal = 256 * 1024 * 1024,
                    .max_response = 257 * 1024 * 1024,
                    .max_depth = 32};
}

std::optional<Security> ParseSecurity(std::string_view text) {
  if (text == "ssl" || text == "tls") return Security::ImplicitTls;
  if (text == "starttls") return Security::StartTls;
  if (text == "none") return Security::None;
  return std::nullopt;
}

// Example: NO with code TRYCREATE and text "no such mailbox" gives "imap: NO [TRYCREATE] no such
// mailbox". The ErrCommandRefused mark lets callers tell a refusal from a transport failure, and
// the session is not marked broken.
Error CompletionError(const StatusResponse& status) {
  std::string text = fmt::format("imap: {}", KindText(status.kind));
  if (status.code) {
    text += " [" + status.code->name;
    for (const auto& arg : status.code->args) text += " " + arg;
    text += "]";
  }
  if (!status.text.empty()) text += " " + status.text;
  Error err(std::move(text));
  err.Mark(ErrCommandRefused);
  return err;
}

// reader_ keeps a reference to *conn_, which is valid only because conn_ is declared before
// reader_ and so is initialised first.
Session::Session(std::unique_ptr<net::Connection> conn, std::chrono::milliseconds io_timeout)
    : conn_(std::move(conn)), io_timeout_(io_timeout), reader_(*conn_, ControlLimits()) {}

// Any error from Close is discarded, since a destructor cannot report it.
Session::~Session() { (void)Close(); }

// With StartTls the connection is dialled in plain text and upgraded after the greeting.
// Capabilities are asked for only when neither the greeting nor the STARTTLS step supplied them.
Result<std::unique_ptr<Session>> Session::Dial(const Context& ctx, const std::string& host,
                                               int port, Security security,
                                               std::chrono::milliseconds io_timeout,
                                               const std::string& trusted_cert_sha256) {
  net::DialOptions options;
  options.trusted_cert_sha256 = trusted_cert_sha256;
  options.tls = security == Security::ImplicitTls ? net::TlsMode::Implicit : net::TlsMode::None;
  options.io_timeout = io_timeout;
  NIMBRA_ASSIGN_OR_RETURN(std::unique_ptr<net::Connection> conn,
                          net::Connection::Dial(ctx, host, port, options));
  // Uses plain new because the constructor is private, which make_unique cannot reach.
  std::unique_ptr<Session> session(new Session(std::move(conn), io_timeout));
  NIMBRA_TRY(session->ReadGreeting(ctx));
  if (security == Security::StartTls) NIMBRA_TRY(session->StartTls(ctx));
  if (session->capabilities_.empty()) NIMBRA_TRY(session->RefreshCapabilities(ctx));
  return session;
}

// Reads with the ControlLimits set in the constructor. Only an untagged OK or PREAUTH is accepted,
// and any other outcome marks the session broken.
Status Session::ReadGreeting(const Context& ctx) {
  NIMBRA_ASSIGN_OR_RETURN(Response greeting, Read(ctx));
  auto* untagged = std::get_if<UntaggedResponse>(&greeting);
  auto* status = untagged ? std::get_if<StatusResponse>(&untagged->data) : nullptr;
  if (status == nullptr) return Fail(Fault(Error("imap: unexpected greeting")));
  if (status->kind == StatusKind::Bye)
    return Fail(Fault(Error("imap: server refused the connection: " + status->text)));
  if (status->kind != StatusKind::Ok && status->kind != StatusKind::Preauth)
    return Fail(Fault(Error("imap: unexpected greeting")));
  TakeCapabilities(*status);
  return {};
}

// A refused STARTTLS is returned wrapped and does not mark the session broken, because Execute
// faults only on transport errors. A failed TLS handshake always faults.
Status Session::StartTls(const Context& ctx) {
  auto done = Execute(ctx, CommandBuilder("STARTTLS").Build());
  if (!done) return FailWrap("starttls", done.error());
  if (auto tls = conn_->StartTls(ctx); !tls) return Fail(Fault(tls.error()));
  // What the server claimed before TLS may have been tampered with.
  capabilities_.clear();
  return RefreshCapabilities(ctx);
}

bool Session::HasCapability(std::string_view name) const {
  return capabilities_.contains(AsciiUppercase(name));
}

// Replaces the whole set, but only when the response code is CAPABILITY; any other status leaves
// the set unchanged.
void Session::TakeCapabilities(const StatusResponse& status) {
  if (!status.code || status.code->name != "CAPABILITY") return;
  capabilities_.clear();
  for (const auto& cap : status.code->args) capabilities_.insert(AsciiUppercase(cap));
}

Status Session::RefreshCapabilities(const Context& ctx) {
  auto done = Execute(ctx, CommandBuilder("CAPABILITY").Build());
  if (!done) return FailWrap("capability", done.error());
  return {};
}

// Produces A0001, A0002, …; after 9999 the tag simply grows wider (A10000).
std::string Session::NextTag() { return fmt::format("A{:04}", next_tag_++); }

// Keeps only the first fault in broken_, so later commands report the original cause. The given
// error is still returned to the current caller.
Error Session::Fault(Error err) {
  // Whatever the cause, this connection can serve no further command.
  err.Mark(ErrConnectionBroken);
  if (!broken_) broken_ = err;
  return err;
}

Status Session::Send(const Context& ctx, std::string_view text) {
  if (auto written = conn_->Write(ctx, text); !written) return Fail(Fault(written.error()));
  return {};
}

// When a connection closes after a BYE, the BYE text is added to the error. A tagged response or
// continuation that fails to parse is returned as an error, and every caller turns that into a
// fault.
Result<Response> Session::Read(const Context& ctx) {
  auto raw = reader_.Next(ctx);
  if (!raw) {
    Error err = raw.error();
    if (is(err, net::ErrConnectionClosed) && !bye_text_.empty())
      err = Error::Keeping(err.Text() + " (BYE " + bye_text_ + ")", err);
    return Fail(std::move(err));
  }
  auto parsed = ParseResponse(*raw, reader_.Limits());
  if (parsed) return std::move(*parsed);
  if (raw->text.starts_with("* ")) {
    // Framing is intact (literals were read by length): the command can go on to its end, and
    // the caller decides what the unreadable part costs.
    DefaultLogger()->Warn("imap: malformed response", {{"error", parsed.error()}});
    return UntaggedResponse{
        MalformedData{.fetch_seq = FetchPosition(raw->text), .error = parsed.error().Text()}};
  }
  return Fail(parsed.error());
}

// A malformed response that is not a FETCH records ErrMalformedResponse, if no error is held yet,
// and never reaches the handler. A malformed FETCH is passed to the handler so it can ask for that
// message again. Once first_error holds an error, the handler is no longer called.
void Session::Dispatch(UntaggedResponse& untagged, const UntaggedHandler& handler,
                       Status& first_error) {
  if (auto* bad = std::get_if<MalformedData>(&untagged.data); bad && bad->fetch_seq == 0) {
    if (first_error) first_error = Fail(Error::With(ErrMalformedResponse, bad->error));
    return;
  }
  if (auto* caps = std::get_if<CapabilityData>(&untagged.data)) {
    capabilities_.clear();
    capabilities_.insert(caps->capabilities.begin(), caps->capabilities.end());
  } else if (auto* status = std::get_if<StatusResponse>(&untagged.data)) {
    if (status->kind == StatusKind::Bye) bye_text_ = status->text;
    TakeCapabilities(*status);
  }
  if (handler && first_error) {
    if (auto handled = handler(untagged); !handled) first_error = handled;
  }
}

Result<StatusResponse> Session::Execute(const Context& ctx, const Command& command,
                                        const UntaggedHandler& on_untagged) {
  return Execute(ctx, command, on_untagged, ControlLimits());
}

// The command's chunks are sent one by one, and each one except the last waits for a continuation
// first. A completion with this tag during that wait means the server refused what was to follow;
// it is reported as a refusal, not a fault. Completions with other tags are skipped.
Result<StatusResponse> Session::Execute(const Context& ctx, const Command& command,
                                        const UntaggedHandler& on_untagged,
                                        const ReadLimits& limits) {
  if (broken_) return Fail(*broken_);
  reader_.SetLimits(limits);
  if (!idle_tag_.empty()) return Fail("imap: a command was issued during IDLE");
  const std::string tag = NextTag();
  Status first_error;
  for (size_t i = 0; i < command.chunks.size(); ++i) {
    bool last = i + 1 == command.chunks.size();
    // Only the first chunk gets the tag and only the last gets CRLF; the chunks in between are
    // sent exactly as built.
    std::string text = i == 0 ? tag + " " + command.chunks[i] : command.chunks[i];
    if (last) text += "\r\n";
    NIMBRA_TRY(Send(ctx, text));
    if (last) break;
    // Wait for the continuation that lets the literal follow.
    for (;;) {
      auto response = Read(ctx);
      if (!response) return Fail(Fault(response.error()));
      if (std::holds_alternative<ContinuationRequest>(*response)) break;
      if (auto* untagged = std::get_if<UntaggedResponse>(&*response)) {
        Dispatch(*untagged, on_untagged, first_error);
        continue;
      }
      auto& status = std::get<StatusResponse>(*response);
      if (status.tag == tag) return Fail(CompletionError(status));
    }
  }
  for (;;) {
    auto response = Read(ctx);
    if (!response) return Fail(Fault(response.error()));
    if (auto* untagged = std::get_if<UntaggedResponse>(&*response)) {
      Dispatch(*untagged, on_untagged, first_error);
      continue;
    }
    if (std::holds_alternative<ContinuationRequest>(*response))
      return Fail(Fault(Error("imap: unexpected continuation request")));
    auto& status = std::get<StatusResponse>(*response);
    // This check is separate from any handler error. That error is returned only after the OK
    // completion, so the command is always read to its end and the next command starts in sync.
    if (status.tag != tag) continue;  // a stale completion cannot be ours
    if (status.kind != StatusKind::Ok) return Fail(CompletionError(status));
    TakeCapabilities(status);
    if (!first_error) return Fail(first_error.error());
    return std::move(status);
  }
}

// The Execute call has already applied any CAPABILITY code in the completion. An extra CAPABILITY
// command is sent only when that code was absent.
Status Session::Login(const Context& ctx, std::string_view user, std::string_view password) {
  if (HasCapability("LOGINDISABLED")) return Fail("imap: the server disabled LOGIN");
  auto done = Execute(ctx, CommandBuilder("LOGIN").AString(user).Secret(password).Build());
  if (!done) return Fail(done.error());
  // Servers announce more (CONDSTORE, MOVE, ...) once the user is known.
  if (!(done->code && done->code->name == "CAPABILITY")) return RefreshCapabilities(ctx);
  return {};
}

// With SASL-IR, the initial response goes on the command line, where an empty one is sent as "=".
// Without it, the first continuation is answered with initial, and each later one is answered by
// respond. A challenge that is not valid Base64 is passed to respond as it was received. Errors
// from untagged data are ignored here.
Status Session::Authenticate(const Context& ctx, std::string_view mechanism,
                             std::string_view initial,
                             const std::function<std::string(std::string_view)>& respond) {
  if (broken_) return Fail(*broken_);
  reader_.SetLimits(ControlLimits());
  const std::string tag = NextTag();
  std::string line = tag + " AUTHENTICATE " + std::string(mechanism);
  bool initial_sent = false;
  if (HasCapability("SASL-IR")) {
    line += ' ';
    line += initial.empty() ? std::string("=") : sasl::Base64Encode(initial);
    initial_sent = true;
  }
  NIMBRA_TRY(Send(ctx, line + "\r\n"));
  Status ignored;
  for (;;) {
    auto response = Read(ctx);
    if (!response) return Fail(Fault(response.error()));
    if (auto* untagged = std::get_if<UntaggedResponse>(&*response)) {
      Dispatch(*untagged, nullptr, ignored);
      continue;
    }
    if (auto* challenge = std::get_if<ContinuationRequest>(&*response)) {
      std::string answer;
      if (!initial_sent) {
        answer = std::string(initial);
        initial_sent = true;
      } else {
        auto decoded = sasl::Base64Decode(challenge->text);
        answer = respond(decoded ? std::string_view(*decoded) : std::string_view(challenge->text));
      }
      NIMBRA_TRY(Send(ctx, sasl::Base64Encode(answer) + "\r\n"));
      continue;
    }
    auto& status = std::get<StatusResponse>(*response);
    if (status.tag != tag) continue;
    if (status.kind != StatusKind::Ok) return Fail(CompletionError(status));
    if (!(status.code && status.code->name == "CAPABILITY")) return RefreshCapabilities(ctx);
    TakeCapabilities(status);
    return {};
  }
}

// idle_tag_ is set only once the continuation arrives, and from then on Execute refuses to run. An
// OK completion before any continuation marks the session broken, because the server's state is
// then unknown.
Status Session::StartIdle(const Context& ctx, const UntaggedHandler& on_untagged) {
  if (broken_) return Fail(*broken_);
  reader_.SetLimits(ControlLimits());
  const std::string tag = NextTag();
  NIMBRA_TRY(Send(ctx, tag + " IDLE\r\n"));
  Status first_error;
  for (;;) {
    auto response = Read(ctx);
    if (!response) return Fail(Fault(response.error()));
    if (auto* untagged = std::get_if<UntaggedResponse>(&*response)) {
      Dispatch(*untagged, on_untagged, first_error);
      continue;
    }
    if (std::holds_alternative<ContinuationRequest>(*response)) {
      idle_tag_ = tag;
      return first_error;
    }
    auto& status = std::get<StatusResponse>(*response);
    if (status.tag != tag) continue;
    if (status.kind != StatusKind::Ok) return Fail(CompletionError(status));
    return Fail(Fault(Error("imap: server completed IDLE before accepting it")));
  }
}

// An I/O timeout of 0 turns off the no-progress timer for this wait only, and it is restored right
// after. A cancellation by ctx is not a fault: the reader keeps the partial response, so EndIdle
// can go on reading it.
Status Session::ReadIdle(const Context& ctx, const UntaggedHandler& on_untagged) {
  if (broken_) return Fail(*broken_);
  if (idle_tag_.empty()) return Fail("imap: not idling");
  // A quiet mailbox sends nothing for minutes; the caller's context bounds this wait.
  conn_->SetIoTimeout(std::chrono::milliseconds(0));
  auto response = Read(ctx);
  conn_->SetIoTimeout(io_timeout_);
  if (!response) {
    if (ctx.Done()) return Fail(response.error());  // resumable: EndIdle reads on
    return Fail(Fault(response.error()));
  }
  if (auto* untagged = std::get_if<UntaggedResponse>(&*response)) {
    Status first_error;
    Dispatch(*untagged, on_untagged, first_error);
    return first_error;
  }
  // A completion with a different tag does not end IDLE and is passed over with success.
  if (auto* status = std::get_if<StatusResponse>(&*response); status && status->tag == idle_tag_) {
    idle_tag_.clear();
    if (status->kind != StatusKind::Ok) return Fail(CompletionError(*status));
    return Fail("imap: server ended IDLE");
  }
  return {};
}

// Does nothing when not idling. Continuations and completions with other tags are skipped until
// the IDLE tag's completion, which clears idle_tag_.
Status Session::EndIdle(const Context& ctx, const UntaggedHandler& on_untagged) {
  if (broken_) return Fail(*broken_);
  if (idle_tag_.empty()) return {};
  NIMBRA_TRY(Send(ctx, "DONE\r\n"));
  Status first_error;
  for (;;) {
    auto response = Read(ctx);
    if (!response) return Fail(Fault(response.error()));
    if (auto* untagged = std::get_if<UntaggedResponse>(&*response)) {
      Dispatch(*untagged, on_untagged, first_error);
      continue;
    }
    auto* status = std::get_if<StatusResponse>(&*response);
    if (status == nullptr || status->tag != idle_tag_) continue;
    idle_tag_.clear();
    if (status->kind != StatusKind::Ok) return Fail(CompletionError(*status));
    return first_error;
  }
}

Status Session::Logout(const Context& ctx) {
  auto done = Execute(ctx, CommandBuilder("LOGOUT").Build());
  if (!done) return Fail(done.error());
  return {};
}

// Once closed, commands fail with "imap: connection closed", unless an earlier fault is already
// recorded, in which case that fault is kept.
Status Session::Close() {
  if (!conn_) return {};
  auto closed = conn_->Close();
  if (!broken_) broken_ = Error("imap: connection closed");
  return closed;
}

}  // namespace nimbra::imap
