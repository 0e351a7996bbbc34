// The one contract through which every service talks to an incoming-mail server (IMAP or POP3),
// the contract for outgoing mail (SMTP), the plain records they exchange, and their errors.
// Folders are named by their full server path, messages by UID; records are plain values owned by
// the caller once returned.
// Thread safety: one client serves one connection and runs its operations one at a time under its
// own lock, so a client may be shared between tasks; factories may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/error.h"
#include "backend/core/result.h"
#include "backend/core/time_format.h"

namespace nimbra {

struct Account;  // backend/models/account.h

// Errors of the mail clients; callers test them with is(), also through wrapping.
inline const Sentinel ErrNotConnected{"not connected"};
inline const Sentinel ErrAuthenticationFailed{"authentication failed"};
inline const Sentinel ErrConnectionFailed{"connection failed"};
inline const Sentinel ErrFolderNotFound{"folder not found"};
inline const Sentinel ErrOperationNotSupported{"operation not supported"};
inline const Sentinel ErrSendFailed{"send failed"};
inline const Sentinel ErrIdleNotSupported{"server does not support IDLE"};
// The connection can serve no further command: it failed, timed out, was stopped, or the server's
// answer could not be read. Nothing more can be learned over it in this run.
inline const Sentinel ErrConnectionBroken{"connection broken"};
// Part of the server's answer could not be read although the connection still serves: what it
// described is not known (the caller must not take the answer as complete).
inline const Sentinel ErrUnreadableAnswer{"unreadable server answer"};

// The authentication material of an account (built by the account service).
struct Credential {
  std::string auth_method{};   // "password", "xoauth2" or "oauthbearer"
  std::string password{};      // password accounts
  std::string access_token{};  // a current OAuth 2 access token
};

// The parameters of one connection.
struct ConnectionConfig {
  std::string host{};      // also the TLS server name that is verified
  int port{0};
  std::string security{};  // "ssl"/"tls" (implicit TLS), "starttls" or "none"
  std::string username{};
  std::string password{};  // used by plain LOGIN / USER-PASS / AUTH PLAIN
  // The factories set 15 seconds: every wait in which no byte moves for that long fails
  // (a slow server that keeps sending is not cut). 0: only the caller's context bounds it.
  std::chrono::milliseconds timeout{0};
  Credential credential{};
  // The one certificate the user chose to trust for this server (lower-case hex SHA-256 of its
  // DER form): exactly it is accepted, and no other. Empty: ordinary verification.
  std::string trusted_cert_sha256{};
  // Refuse security "none" unless the host is a loopback address (see transport_policy.h).
  bool require_tls{false};
};

struct Address {
  std::string name{};     // display name, decoded
  std::string address{};  // local part, "@", domain
  bool operator==(const Address&) const = default;
};

// The five IMAP system flags: \Seen, \Flagged, \Answered, \Draft, \Deleted.
struct MessageFlags {
  bool is_read{false};
  bool is_starred{false};
  bool is_answered{false};
  bool is_draft{false};
  bool is_deleted{false};
  bool operator==(const MessageFlags&) const = default;
};

struct FolderInfo {
  std::string name{};       // last component of the path
  std::string full_path{};  // the key by which every other operation names the folder
  std::vector<std::string> attributes{};  // as listed ("\Noselect", "\Sent", "\Subscribed", ...)
  bool subscribed{false};
  int64_t message_count{0};  // 0 when the server gave no status
  int64_t unread_count{0};
  uint32_t uid_validity{0};
  uint32_t uid_next{0};
  uint64_t highest_mod_seq{0};
};

struct FolderStatus {
  int64_t message_count{0};
  int64_t unread_count{0};
  uint32_t uid_validity{0};
  uint32_t uid_next{0};
  uint64_t highest_mod_seq{0};  // IMAP leaves it 0
};

// Header name (canonical MIME form, e.g. "List-Id", "Feedback-Id") to its values.
// Readers look keys up case-insensitively.
using ClassificationHeaders = std::map<std::string, std::vector<std::string>>;

struct MessageEnvelope {
  uint32_t uid{0};
  std::string message_id{};   // IMAP: without angle brackets; POP3: raw header value
  std::string in_reply_to{};  // IMAP: first identifier, without angle brackets
  std::string references{};   // IMAP: the References header as sent, unfolded; may be empty
  std::string subject{};      // RFC 2047-decoded; raw when decoding failed
  std::vector<Address> from{};
  std::vector<Address> to{};
  std::vector<Address> cc{};
  std::vector<Address> bcc{};
  std::vector<Address> reply_to{};
  Timestamp date{};  // zero (epoch) when absent or unparsable
  int64_t size{0};   // RFC822.SIZE in bytes
  MessageFlags flags{};
  bool has_attachments{false};
  ClassificationHeaders classification_headers{};  // empty when the message carries none
};

struct FetchEnvelopesResult;

// Takes one chunk of a fetch's envelopes (in UID order; chunks follow each other in UID order)
// while the rest is still arriving. `selection` holds the folder's selection data (its
// envelopes stay empty). An error stops the delivery: the rest of the answer is read and
// dropped, and the fetch fails with that error.
using EnvelopeChunkHandler = std::function<Status(const FetchEnvelopesResult& selection,
                                                  std::vector<MessageEnvelope>& chunk)>;

struct FetchEnvelopesOptions {
  uint64_t changed_since{0};  // a modification sequence; 0 means none given
  // When not empty: exactly these UIDs instead of the since-UID range (no CHANGEDSINCE).
  std::vector<uint32_t> uids{};
  // When set, a client that can deliver envelopes as they arrive hands them to on_chunk, up to
  // chunk_size at a time, and returns none in the result; a client that cannot returns them in
  // the result as usual.
  EnvelopeChunkHandler on_chunk{};
  size_t chunk_size{500};
};

// An inclusive range of UIDs.
struct UIDRange {
  uint32_t first{0};
  uint32_t last{0};
  bool operator==(const UIDRange&) const = default;
};

struct FetchEnvelopesResult {
  std::vector<MessageEnvelope> envelopes{};  // in UID order
  // From the folder selection that preceded the fetch.
  uint32_t uid_validity{0};
  uint32_t uid_next{0};
  uint64_t highest_mod_seq{0};
  uint32_t exists{0};  // the folder's message count at selection
  // Messages whose data the server sent but that could not be read, not even when asked for
  // alone: the caller keeps a placeholder for each and asks again later.
  std::vector<uint32_t> unreadable_uids{};
  // Set when the server reported expunges since `changed_since` itself (QRESYNC): then no UID
  // comparison is needed to find them.
  std::optional<std::vector<UIDRange>> vanished{};
};

// The UID and flags of every message of a folder up to some UID.
struct UIDFlags {
  uint32_t uid{0};
  MessageFlags flags{};
};
struct FlagSnapshot {
  uint32_t uid_validity{0};
  std::vector<UIDFlags> messages{};  // in UID order
};

struct AttachmentInfo {
  std::string filename{};
  std::string content_type{};
  int64_t size{0};           // decoded bytes
  std::string content_id{};  // angle brackets removed
  bool is_inline{false};
  std::string data{};  // the decoded content, raw bytes
};

// A parsed whole message.
struct MessageBody {
  std::string text_body{};
  std::string html_body{};
  std::string raw_headers{};  // the header block as received
  std::vector<AttachmentInfo> attachments{};
};

// A connected incoming-mail client. Blocking operations take the caller's context first and
// return promptly (with its error) once it is cancelled or past its deadline. Every operation that
// needs the connection fails with ErrNotConnected when none is held. Folder arguments are
// FolderInfo::full_path values.
class MailClient {
 public:
  virtual ~MailClient() = default;

  // Dials, secures and authenticates. Fails with ErrConnectionFailed (dial, TLS, unsupported
  // security) or ErrAuthenticationFailed (refused credentials), wrapped around the cause.
  virtual Status Connect(const Context& ctx, const ConnectionConfig& config) = 0;
  // Logs out (bounded by its own short time-out) and closes; succeeds when not connected.
  virtual Status Disconnect() = 0;
  // True while a connection is held (also after a network failure, until Disconnect).
  virtual bool IsConnected() const = 0;

  virtual Result<std::vector<FolderInfo>> ListFolders(const Context& ctx) = 0;
  virtual Result<FolderStatus> GetFolderStatus(const Context& ctx, std::string_view folder) = 0;
  // Messages with UIDs from since_uid + 1 on. IMAP may return the message with the highest UID
  // even when it is not above since_uid: callers discard envelopes with uid <= since_uid.
  virtual Result<FetchEnvelopesResult> FetchEnvelopes(
      const Context& ctx, std::string_view folder, uint32_t since_uid,
      const std::optional<FetchEnvelopesOptions>& options = std::nullopt) = 0;
  // The whole message, parsed. IMAP: a UID the server no longer has fails with ErrNotConnected.
  virtual Result<MessageBody> FetchBody(const Context& ctx, std::string_view folder,
                                        uint32_t uid) = 0;
  // Takes each message of a FetchBodies answer as it arrives: its UID and the parsed message, or
  // the error of a message whose data could not be read or parsed. An error stops the delivery.
  using BodyHandler = std::function<Status(uint32_t uid, Result<MessageBody> body)>;
  // The whole messages of `uids`, each handed to on_body as soon as it has arrived and been
  // parsed, in the server's order. UIDs the server no longer has are not delivered. A failure of
  // the fetch itself ends it with that error; what was delivered before stays delivered.
  // This default asks for one message at a time and stops at the first that fails; a client that
  // can ask for all of them in one command does.
  virtual Status FetchBodies(const Context& ctx, std::string_view folder,
                             const std::vector<uint32_t>& uids, const BodyHandler& on_body) {
    for (uint32_t uid : uids) {
      auto body = FetchBody(ctx, folder, uid);
      if (!body) return Fail(std::move(body).error());
      NIMBRA_TRY(on_body(uid, std::move(body)));
    }
    return {};
  }
  // The UID and flags of every message with a UID from 1 to last_uid: what the server still
  // holds of what the store knows. ErrOperationNotSupported where the protocol has no flags.
  virtual Result<FlagSnapshot> FetchFlags(const Context& ctx, std::string_view folder,
                                          uint32_t last_uid) {
    (void)ctx, (void)folder, (void)last_uid;
    return Fail(ErrOperationNotSupported);
  }

  // Replaces the message's whole flag list (keywords included) with the true members of flags.
  virtual Status SetFlags(const Context& ctx, std::string_view folder, uint32_t uid,
                          const MessageFlags& flags) = 0;
  virtual Status AddKeyword(const Context& ctx, std::string_view folder, uint32_t uid,
                            std::string_view keyword) = 0;
  virtual Status RemoveKeyword(const Context& ctx, std::string_view folder, uint32_t uid,
                               std::string_view keyword) = 0;
  virtual Status MoveMessage(const Context& ctx, std::string_view folder, uint32_t uid,
                             std::string_view destination) = 0;
  // Moves in chunks of 500; the first failing chunk stops the walk with
  // "move messages (chunk <first>-<last>): <cause>" (positions in `uids`); earlier chunks stay
  // moved. An empty list succeeds without touching the connection.
  virtual Status MoveMessages(const Context& ctx, std::string_view folder,
                              const std::vector<uint32_t>& uids,
                              std::string_view destination) = 0;
  // Marks the messages \Deleted and expunges the folder (every \Deleted message in it goes).
  virtual Status DeleteMessages(const Context& ctx, std::string_view folder,
                                const std::vector<uint32_t>& uids) = 0;
  virtual Status MarkAllAsRead(const Context& ctx, std::string_view folder) = 0;
  // An empty list succeeds without touching the connection.
  virtual Status MarkMessagesAsRead(const Context& ctx, std::string_view folder,
                                    const std::vector<uint32_t>& uids) = 0;
  // Stores a whole message (RFC 5322 bytes) in the folder with the true members of flags as its
  // flags. ErrOperationNotSupported where the protocol cannot store messages.
  virtual Status AppendMessage(const Context& ctx, std::string_view folder,
                               std::string_view message, const MessageFlags& flags) {
    (void)ctx, (void)folder, (void)message, (void)flags;
    return Fail(ErrOperationNotSupported);
  }
  // The UIDs of the folder's messages whose Message-ID header is `message_id` (brackets
  // included). Lets an upload whose answer was lost find out whether the server stored it.
  // ErrOperationNotSupported where the protocol cannot search.
  virtual Result<std::vector<uint32_t>> FindByMessageID(const Context& ctx, std::string_view folder,
                                                        std::string_view message_id) {
    (void)ctx, (void)folder, (void)message_id;
    return Fail(ErrOperationNotSupported);
  }
  // The UIDs, ascending, of the folder's messages that arrived (internal date) on or after the
  // day of `since` (the epoch: every message), limited to UIDs up to `last_uid` unless it is 0.
  // ErrOperationNotSupported where the protocol cannot search.
  virtual Result<std::vector<uint32_t>> SearchArrivedSince(const Context& ctx,
                                                           std::string_view folder, Timestamp since,
                                                           uint32_t last_uid) {
    (void)ctx, (void)folder, (void)since, (void)last_uid;
    return Fail(ErrOperationNotSupported);
  }
  virtual Status Subscribe(const Context& ctx, std::string_view folder) = 0;
  virtual Status Unsubscribe(const Context& ctx, std::string_view folder) = 0;

  virtual bool SupportsCondStore() const = 0;  // false when not connected
  virtual bool SupportsFlags() const = 0;
  virtual bool SupportsFolders() const = 0;
};

// Opens a connected client for an account.
class MailClientFactory {
 public:
  virtual ~MailClientFactory() = default;
  // A connected client for the account's incoming server ("imap" or "pop3"), or the connect
  // error unchanged; "IMAP settings not configured", "POP3 settings not configured" or
  // "unsupported account type: \"x\"" without dialling. The caller owns the client and must call
  // Disconnect on every way out.
  virtual Result<std::unique_ptr<MailClient>> NewClient(const Context& ctx, const Account& account,
                                                        const Credential& credential) = 0;
};

// A connected SMTP submission client.
class SMTPSender {
 public:
  virtual ~SMTPSender() = default;
  // Dials, secures and (when the user name is not empty) authenticates. Fails with
  // ErrConnectionFailed or ErrAuthenticationFailed wrapped around the cause.
  virtual Status Connect(const Context& ctx, const ConnectionConfig& config) = 0;
  // MAIL FROM, one RCPT TO per recipient, DATA. Fails with ErrSendFailed (or ErrNotConnected).
  // The connection stays open for further messages.
  virtual Status SendMail(const Context& ctx, std::string_view from,
                          const std::vector<std::string>& recipients, std::string_view message) = 0;
  // Closes the connection; succeeds when not connected.
  virtual Status Disconnect() = 0;
};

class SMTPSenderFactory {
 public:
  virtual ~SMTPSenderFactory() = default;
  // A connected sender for the account's SMTP server, or the connect error.
  virtual Result<std::unique_ptr<SMTPSender>> NewSMTPSender(const Context& ctx,
                                                            const Account& account,
                                                            const Credential& credential) = 0;
};

}  // namespace nimbra
