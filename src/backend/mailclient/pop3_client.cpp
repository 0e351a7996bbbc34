#include "backend/mailclient/pop3_client.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "backend/mailclient/mime_headers.h"
#include "backend/mailclient/mime_parser.h"
#include "backend/mailclient/mime_text.h"
#include "backend/mailclient/transport_policy.h"
#include "backend/mailclient/net/connection.h"

namespace nimbra {
namespace {

// Status lines are short; message lines can be long (the MIME parser breaks them later), but a
// line or a message past these ceilings is refused rather than buffered.
constexpr size_t kMaxStatusLine = 64 * 1024;
constexpr size_t kMaxDataLine = 16 * 1024 * 1024;
constexpr size_t kMaxResponse = 256 * 1024 * 1024;
// How long Disconnect waits for QUIT's answer.
constexpr std::chrono::seconds kQuitTimeout{5};

// Read from each header block, in this order; Content-Type is not among them for POP3.
constexpr std::array<std::string_view, 8> kClassificationHeaders = {
    "List-Unsubscribe",         "List-Id",     "List-Post",    "Precedence", "Auto-Submitted",
    "X-Auto-Response-Suppress", "Feedback-ID", "X-Campaign-ID"};

// One POP3 exchange on a connection. A negative reply is an error whose text is the reply line
// itself ("-ERR ..."), which Connect relies on to tell a refused login from a broken link.
class Pop3Session {
 public:
  Pop3Session(net::Connection& conn, const Context& ctx) : conn_(conn), ctx_(ctx) {}

  // The text after "+OK" of the next status line.
  Result<std::string> ReadStatus() {
    NIMBRA_ASSIGN_OR_RETURN(std::string line, conn_.ReadLine(ctx_, kMaxStatusLine));
    if (line.starts_with("+OK")) return line.size() > 4 ? line.substr(4) : std::string();
    if (line.starts_with("-ERR")) return Fail(line);
    return Fail("malformed status line: " + line.substr(0, 80));
  }

  Result<std::string> Command(std::string_view command) {
    NIMBRA_TRY(conn_.Write(ctx_, std::string(command) + "\r\n"));
    return ReadStatus();
  }

  // A command with a multi-line answer: the lines up to the lone ".", dot-unstuffed, each ended
  // by CR LF.
  Result<std::string> MultiLine(std::string_view command) {
    NIMBRA_TRY(Command(command));
    std::string data;
    while (true) {
      auto line = conn_.ReadLine(ctx_, kMaxDataLine);
      if (!line) return std::unexpected(std::move(line.error()));
      if (*line == ".") return data;
      std::string_view text = *line;
      if (text.starts_with('.')) text.remove_prefix(1);
      if (data.size() + text.size() + 2 > kMaxResponse) return Fail("response too large");
      data.append(text).append("\r\n");
    }
  }

 private:
  net::Connection& conn_;
  const Context& ctx_;
};

Result<int64_t> ParseNumber(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data() || value < 0) {
    return Fail("malformed number \"" + std::string(text.substr(0, 40)) + "\"");
  }
  return value;
}

// "<number> <size>" pairs of a LIST answer.
Result<std::vector<std::pair<uint32_t, int64_t>>> ParseList(const std::string& data) {
  std::vector<std::pair<uint32_t, int64_t>> entries;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find("\r\n", start);
    if (end == std::string::npos) end = data.size();
    std::string_view line = std::string_view(data).substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return Fail("malformed LIST line");
    NIMBRA_ASSIGN_OR_RETURN(int64_t number, ParseNumber(line.substr(0, space)));
    std::string_view size_text = line.substr(space + 1);
    size_text = size_text.substr(0, size_text.find(' '));
    NIMBRA_ASSIGN_OR_RETURN(int64_t size, ParseNumber(size_text));
    if (number == 0 || number > UINT32_MAX) return Fail("message number out of range");
    entries.emplace_back(static_cast<uint32_t>(number), size);
  }
  return entries;
}

ClassificationHeaders ReadClassificationHeaders(std::string_view headers) {
  ClassificationHeaders found;
  const auto fields = ReadHeaderFields(headers);
  for (std::string_view wanted : kClassificationHeaders) {
    const std::string key = CanonicalHeaderName(wanted);
    for (const auto& [name, value] : fields) {
      if (name == key && !value.empty()) {
        found[key] = {value};
        break;
      }
    }
  }
  return found;
}

}  // namespace

POP3Client::POP3Client() = default;
POP3Client::~POP3Client() = default;

Status POP3Client::Connect(const Context& ctx, const ConnectionConfig& config) {
  std::lock_guard lock(mu_);
  NIMBRA_TRY(CheckTransportAllowed(config));
  if (conn_) {
    (void)conn_->Close();  // a second Connect replaces the first connection
    conn_.reset();
  }
  net::DialOptions options;
  options.tls = (config.security == "ssl" || config.security == "tls") ? net::TlsMode::Implicit
                                                                       : net::TlsMode::None;
  options.trusted_cert_sha256 = config.trusted_cert_sha256;
  options.connect_timeout = kPOP3DialTimeout;
  options.io_timeout = config.timeout;
  auto dialled = net::Connection::Dial(ctx, config.host, config.port, options);
  if (!dialled) return Fail(Error::With(ErrConnectionFailed, dialled.error().Text()));
  std::unique_ptr<net::Connection> conn = std::move(*dialled);
  Pop3Session session(*conn, ctx);

  auto greet = [&]() -> Status {
    NIMBRA_TRY(session.ReadStatus());
    if (config.security == "starttls") {
      NIMBRA_TRY(session.Command("STLS"));
      NIMBRA_TRY(conn->StartTls(ctx));
    }
    return {};
  };
  if (auto ok = greet(); !ok) {
    (void)conn->Close();
    return Fail(Error::With(ErrConnectionFailed, ok.error().Text()));
  }

  auto login = [&]() -> Status {
    NIMBRA_TRY(session.Command("USER " + config.username));
    NIMBRA_TRY(session.Command("PASS " + config.password));
    return {};
  };
  if (auto ok = login(); !ok) {
    // Polite but not required: the outcome is decided already, so QUIT's own failure is moot.
    (void)session.Command("QUIT");
    (void)conn->Close();
    if (ok.error().Text().find("ERR") != std::string::npos) {
      return Fail(Error::With(ErrAuthenticationFailed, ok.error().Text()));
    }
    return Fail(Error::With(ErrConnectionFailed, "auth: " + ok.error().Text()));
  }
  conn_ = std::move(conn);
  return {};
}

Status POP3Client::Disconnect() {
  std::lock_guard lock(mu_);
  if (!conn_) return {};
  auto [ctx, cancel] = Context::WithTimeout(Context(), kQuitTimeout);
  Pop3Session session(*conn_, ctx);
  auto quit = session.Command("QUIT");
  cancel();
  (void)conn_->Close();  // QUIT's answer is the result; the socket goes either way
  conn_.reset();
  if (!quit) return Fail(quit.error());
  return {};
}

bool POP3Client::IsConnected() const {
  std::lock_guard lock(mu_);
  return conn_ != nullptr;
}

Result<int64_t> POP3Client::Stat(const Context& ctx) {
  if (!conn_) return Fail(ErrNotConnected);
  Pop3Session session(*conn_, ctx);
  auto stat = session.Command("STAT");
  if (!stat) return FailWrap("stat", stat.error());
  auto count = ParseNumber(std::string_view(*stat).substr(0, stat->find(' ')));
  if (!count) return FailWrap("stat", count.error());
  return *count;
}

Result<std::vector<FolderInfo>> POP3Client::ListFolders(const Context& ctx) {
  std::lock_guard lock(mu_);
  NIMBRA_ASSIGN_OR_RETURN(int64_t count, Stat(ctx));
  FolderInfo inbox;
  inbox.name = std::string(kPOP3Folder);
  inbox.full_path = std::string(kPOP3Folder);
  inbox.message_count = count;
  return std::vector<FolderInfo>{std::move(inbox)};
}

Result<FolderStatus> POP3Client::GetFolderStatus(const Context& ctx, std::string_view folder) {
  if (folder != kPOP3Folder) return Fail(ErrFolderNotFound);
  std::lock_guard lock(mu_);
  NIMBRA_ASSIGN_OR_RETURN(int64_t count, Stat(ctx));
  return FolderStatus{.message_count = count};
}

Result<FetchEnvelopesResult> POP3Client::FetchEnvelopes(
    const Context& ctx, std::string_view /*folder*/, uint32_t since_uid,
    const std::optional<FetchEnvelopesOptions>& /*options*/) {
  std::lock_guard lock(mu_);
  if (!conn_) return Fail(ErrNotConnected);
  Pop3Session session(*conn_, ctx);
  auto listed = session.MultiLine("LIST");
  if (!listed) return FailWrap("list", listed.error());
  auto entries = ParseList(*listed);
  if (!entries) return FailWrap("list", entries.error());

  FetchEnvelopesResult result;
  for (const auto& [number, size] : *entries) {
    // Every message is read again on every call: POP3 has no way to ask for the new ones only.
    auto headers = session.MultiLine("TOP " + std::to_string(number) + " 0");
    if (!headers) {
      // A message the server refuses to show is left out. Anything else (a broken link, a
      // cancelled context) would silently drop every later message too, so it fails the fetch.
      if (headers.error().Text().starts_with("-ERR")) continue;
      return FailWrap("top " + std::to_string(number), headers.error());
    }
    auto envelope = ParseEnvelopeFromHeaders(*headers);
    if (!envelope) continue;
    envelope->classification_headers = ReadClassificationHeaders(*headers);
    envelope->uid = number;
    envelope->size = size;
    if (number > since_uid) result.envelopes.push_back(std::move(*envelope));
  }
  return result;
}

Result<MessageBody> POP3Client::FetchBody(const Context& ctx, std::string_view /*folder*/,
                                          uint32_t uid) {
  std::lock_guard lock(mu_);
  if (!conn_) return Fail(ErrNotConnected);
  Pop3Session session(*conn_, ctx);
  auto raw = session.MultiLine("RETR " + std::to_string(uid));
  if (!raw) return FailWrap("retr", raw.error());
  auto body = ParseMessage(*raw);
  if (!body) return FailWrap("parse body", body.error());
  body->raw_headers = ExtractRawHeaders(*raw);
  return std::move(*body);
}

Status POP3Client::SetFlags(const Context&, std::string_view, uint32_t, const MessageFlags&) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::AddKeyword(const Context&, std::string_view, uint32_t, std::string_view) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::RemoveKeyword(const Context&, std::string_view, uint32_t, std::string_view) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::MoveMessage(const Context&, std::string_view, uint32_t, std::string_view) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::MoveMessages(const Context&, std::string_view, const std::vector<uint32_t>&,
                                std::string_view) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::DeleteMessages(const Context&, std::string_view,
                                  const std::vector<uint32_t>&) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::MarkAllAsRead(const Context&, std::string_view) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::MarkMessagesAsRead(const Context&, std::string_view,
                                      const std::vector<uint32_t>&) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::Subscribe(const Context&, std::string_view) {
  return Fail(ErrOperationNotSupported);
}
Status POP3Client::Unsubscribe(const Context&, std::string_view) {
  return Fail(ErrOperationNotSupported);
}

}  // namespace nimbra
