#include "backend/mailclient/smtp_client.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>

#include "backend/mailclient/mail_client_factory.h"
#include "backend/mailclient/net/connection.h"
#include "backend/mailclient/sasl.h"
#include "backend/mailclient/transport_policy.h"
#include "backend/models/account.h"

namespace nimbra {
namespace {

// Reply lines are at most 512 bytes by RFC 5321; anything near this ceiling is not SMTP.
constexpr size_t kMaxReplyLine = 64 * 1024;
constexpr size_t kMaxReplyLines = 1000;

struct Reply {
  int code{0};
  std::vector<std::string> lines;  // texts after the code and separator
  // "<code> <text>" with continuation lines joined by "\n", as replies read in errors.
  std::string Text() const {
    std::string text = std::to_string(code);
    for (size_t i = 0; i < lines.size(); ++i) text.append(i == 0 ? " " : "\n").append(lines[i]);
    return text;
  }
};

// One SMTP conversation on a connection; protocol failures are plain errors here and get their
// sentinel from the step that ran them.
class SmtpSession {
 public:
  SmtpSession(net::Connection& conn, const Context& ctx) : conn_(conn), ctx_(ctx) {}

  Result<Reply> ReadReply() {
    Reply reply;
    while (true) {
      NIMBRA_ASSIGN_OR_RETURN(std::string line, conn_.ReadLine(ctx_, kMaxReplyLine));
      if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
          !std::isdigit(static_cast<unsigned char>(line[1])) ||
          !std::isdigit(static_cast<unsigned char>(line[2])) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        return Fail("malformed reply line: " + line.substr(0, 80));
      }
      const int code = std::stoi(line.substr(0, 3));
      if (reply.code != 0 && code != reply.code) {
        return Fail("reply code changed inside a multi-line reply: " + line.substr(0, 80));
      }
      reply.code = code;
      reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (line.size() == 3 || line[3] == ' ') return reply;
      if (reply.lines.size() >= kMaxReplyLines) return Fail("reply has too many lines");
    }
  }

  // A reply whose code is `expect` (or, for expect < 10, whose first digit is `expect`).
  Result<Reply> Expect(int expect) {
    NIMBRA_ASSIGN_OR_RETURN(Reply reply, ReadReply());
    const bool ok = expect < 10 ? reply.code / 100 == expect : reply.code == expect;
    if (!ok) return Fail(reply.Text());
    return reply;
  }

  Result<Reply> Command(std::string_view line, int expect) {
    NIMBRA_TRY(conn_.Write(ctx_, std::string(line) + "\r\n"));
    return Expect(expect);
  }

  // EHLO, falling back to HELO for servers that do not speak ESMTP; records the extensions.
  Status Hello() {
    extensions_.clear();
    auth_mechanisms_.clear();
    auto ehlo = Command("EHLO localhost", 250);
    if (!ehlo) {
      NIMBRA_TRY(Command("HELO localhost", 250));
      return {};
    }
    for (size_t i = 1; i < ehlo->lines.size(); ++i) {
      std::string keyword = ehlo->lines[i].substr(0, ehlo->lines[i].find(' '));
      std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      if (keyword == "AUTH") {
        std::string rest = ehlo->lines[i].size() > 5 ? ehlo->lines[i].substr(5) : "";
        size_t pos = 0;
        while (pos < rest.size()) {
          size_t end = rest.find(' ', pos);
          if (end == std::string::npos) end = rest.size();
          std::string mechanism = rest.substr(pos, end - pos);
          std::transform(mechanism.begin(), mechanism.end(), mechanism.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
          if (!mechanism.empty()) auth_mechanisms_.insert(mechanism);
          pos = end + 1;
        }
      }
      extensions_.insert(std::move(keyword));
    }
    return {};
  }

  bool Has(const std::string& extension) const { return extensions_.contains(extension); }
  bool OffersAuth(const std::string& mechanism) const {
    return auth_mechanisms_.contains(mechanism);
  }
  net::Connection& Conn() { return conn_; }
  const Context& Ctx() const { return ctx_; }

 private:
  net::Connection& conn_;
  const Context& ctx_;
  std::set<std::string> extensions_;
  std::set<std::string> auth_mechanisms_;
};

// One SASL exchange whose initial response travels with the AUTH command. A 334 challenge is
// answered with `challenge_answer` (the mechanisms' way of letting the server send its error).
Status AuthWithInitialResponse(SmtpSession& session, std::string_view mechanism,
                               std::string_view response, std::string_view challenge_answer) {
  NIMBRA_TRY(session.Conn().Write(
      session.Ctx(),
      "AUTH " + std::string(mechanism) + " " + sasl::Base64Encode(response) + "\r\n"));
  NIMBRA_ASSIGN_OR_RETURN(Reply reply, session.ReadReply());
  if (reply.code == 334) {
    NIMBRA_ASSIGN_OR_RETURN(reply, session.Command(sasl::Base64Encode(challenge_answer), 235));
  }
  if (reply.code != 235) return Fail(reply.Text());
  return {};
}

Status AuthLogin(SmtpSession& session, std::string_view user, std::string_view password) {
  NIMBRA_TRY(session.Command("AUTH LOGIN", 334));
  NIMBRA_TRY(session.Command(sasl::Base64Encode(user), 334));
  NIMBRA_TRY(session.Command(sasl::Base64Encode(password), 235));
  return {};
}

Status Authenticate(SmtpSession& session, const ConnectionConfig& config) {
  // Credentials and bearer tokens never cross an unencrypted link, except to this machine.
  if (!session.Conn().IsTls() && !IsLoopbackHost(config.host)) {
    return Fail("unencrypted connection");
  }
  const std::string& method = config.credential.auth_method;
  if (method == "xoauth2") {
    return AuthWithInitialResponse(
        session, "XOAUTH2", sasl::XOAuth2Response(config.username, config.credential.access_token),
        "");
  }
  if (method == "oauthbearer") {
    return AuthWithInitialResponse(
        session, "OAUTHBEARER",
        sasl::OAuthBearerResponse(config.username, config.credential.access_token),
        sasl::kOAuthBearerErrorAck);
  }
  if (!session.OffersAuth("PLAIN") && session.OffersAuth("LOGIN")) {
    return AuthLogin(session, config.username, config.password);
  }
  return AuthWithInitialResponse(session, "PLAIN",
                                 sasl::PlainResponse("", config.username, config.password), "");
}

// A line of the SMTP envelope must not smuggle in another command.
bool IsSafeEnvelopeAddress(std::string_view address) {
  return address.find_first_of("\r\n<>") == std::string_view::npos &&
         address.find('\0') == std::string_view::npos;
}

// Writes the message as DATA content: CR LF line ends (a bare LF becomes CR LF), a dot at the
// start of a line doubled, and the terminating "." line. In pieces of kDataChunk bytes, so that a
// large message is never held twice.
class DataWriter {
 public:
  static constexpr size_t kDataChunk = 64 * 1024;

  DataWriter(net::Connection& conn, const Context& ctx) : conn_(conn), ctx_(ctx) {
    chunk_.reserve(kDataChunk + 8);
  }

  Status Write(std::string_view message) {
    for (size_t i = 0; i < message.size(); ++i) {
      const char c = message[i];
      if (line_start_ && c == '.') chunk_.push_back('.');
      if (c == '\n' && previous_ != '\r') chunk_.push_back('\r');
      chunk_.push_back(c);
      line_start_ = c == '\n';
      previous_ = c;
      if (chunk_.size() >= kDataChunk) NIMBRA_TRY(Flush());
    }
    // Every LF written follows a CR: a message that ends in LF ends in CR LF already.
    if (!message.empty() && previous_ != '\n') chunk_.append("\r\n");
    chunk_.append(".\r\n");
    return Flush();
  }

 private:
  Status Flush() {
    if (chunk_.empty()) return {};
    NIMBRA_TRY(conn_.Write(ctx_, chunk_));
    chunk_.clear();
    return {};
  }

  net::Connection& conn_;
  const Context& ctx_;
  std::string chunk_;
  bool line_start_{true};
  char previous_{'\0'};
};

}  // namespace

SMTPClient::SMTPClient() = default;
SMTPClient::~SMTPClient() = default;

Status SMTPClient::Connect(const Context& ctx, const ConnectionConfig& config) {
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
  options.io_timeout = config.timeout;
  auto dialled = net::Connection::Dial(ctx, config.host, config.port, options);
  if (!dialled) return Fail(Error::With(ErrConnectionFailed, dialled.error().Text()));
  std::unique_ptr<net::Connection> conn = std::move(*dialled);
  SmtpSession session(*conn, ctx);

  auto handshake = [&]() -> Status {
    NIMBRA_TRY(session.Expect(220));
    NIMBRA_TRY(session.Hello());
    if (config.security == "starttls") {
      if (!session.Has("STARTTLS")) return Fail("server does not offer STARTTLS");
      NIMBRA_TRY(session.Command("STARTTLS", 220));
      NIMBRA_TRY(conn->StartTls(ctx));
      NIMBRA_TRY(session.Hello());
    }
    return {};
  };
  if (auto ok = handshake(); !ok) {
    (void)conn->Close();
    return Fail(Error::With(ErrConnectionFailed, ok.error().Text()));
  }

  if (!config.username.empty()) {
    if (auto ok = Authenticate(session, config); !ok) {
      (void)conn->Close();
      return Fail(Error::With(ErrAuthenticationFailed, ok.error().Text()));
    }
  }
  eight_bit_mime_ = session.Has("8BITMIME");
  conn_ = std::move(conn);
  return {};
}

Status SMTPClient::SendMail(const Context& ctx, std::string_view from,
                            const std::vector<std::string>& recipients, std::string_view message) {
  std::lock_guard lock(mu_);
  if (!conn_) return Fail(ErrNotConnected);
  if (!IsSafeEnvelopeAddress(from)) {
    return Fail(Error::With(ErrSendFailed, "invalid sender address"));
  }
  for (const std::string& recipient : recipients) {
    if (!IsSafeEnvelopeAddress(recipient)) {
      return Fail(Error::With(ErrSendFailed, "invalid recipient address"));
    }
  }
  SmtpSession session(*conn_, ctx);
  auto submit = [&]() -> Status {
    std::string mail = "MAIL FROM:<" + std::string(from) + ">";
    if (eight_bit_mime_) mail += " BODY=8BITMIME";
    NIMBRA_TRY(session.Command(mail, 250));
    for (const std::string& recipient : recipients) {
      NIMBRA_TRY(session.Command("RCPT TO:<" + recipient + ">", 2));
    }
    NIMBRA_TRY(session.Command("DATA", 354));
    NIMBRA_TRY(DataWriter(*conn_, ctx).Write(message));
    NIMBRA_TRY(session.Expect(250));
    return {};
  };
  if (auto ok = submit(); !ok) {
    // A refused sender or recipient leaves the transaction open, and the next message on this
    // connection would meet "503 nested MAIL"; RSET closes it. If RSET fails too, the connection
    // is broken and the next SendMail reports that.
    (void)session.Command("RSET", 250);
    return Fail(Error::With(ErrSendFailed, ok.error().Text()));
  }
  return {};
}

Status SMTPClient::Disconnect() {
  std::lock_guard lock(mu_);
  if (!conn_) return {};
  Status closed = conn_->Close();
  conn_.reset();
  return closed;
}

}  // namespace nimbra

namespace nimbra {

Result<std::unique_ptr<SMTPSender>> DefaultSMTPSenderFactory::NewSMTPSender(
    const Context& ctx, const Account& account, const Credential& credential) {
  auto client = std::make_unique<SMTPClient>();
  ConnectionConfig config = MakeConnectionConfig(account.smtp_host, account.smtp_port,
                                                 account.smtp_security, account.username,
                                                 credential);
  if (const ConnectionPolicySource* policy = policy_.load())
    ApplyPolicy(config, policy->PolicyFor(ctx, account, "smtp"));
  NIMBRA_TRY(client->Connect(ctx, config));
  return client;
}

}  // namespace nimbra
