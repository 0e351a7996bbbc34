// The MailClient contract over POP3 (RFC 1939): one folder "INBOX", message numbers as UIDs,
// envelopes from TOP n 0, bodies from RETR; no flags, no folders, and mail is never deleted from
// the server. Every folder or flag operation fails with ErrOperationNotSupported.
// Thread safety: one client serves one connection; its lock runs the operations one at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backend/mailclient/mail_client.h"

namespace nimbra {

namespace net {
class Connection;
}  // namespace net

// The one folder a POP3 mailbox has.
inline constexpr std::string_view kPOP3Folder = "INBOX";
// Dial time-out (resolution, TCP connect and TLS handshake together).
inline constexpr std::chrono::seconds kPOP3DialTimeout{3};

class POP3Client : public MailClient {
 public:
  POP3Client();
  ~POP3Client() override;

  // Dials with a 3-second time-out ("ssl"/"tls" implicit TLS, "starttls" upgraded with STLS,
  // anything else plain), then USER/PASS. Dial and upgrade failures are "connection failed:
  // <cause>"; a refused login ("-ERR ...") is "authentication failed: <cause>", any other login
  // failure "connection failed: auth: <cause>".
  Status Connect(const Context& ctx, const ConnectionConfig& config) override;
  // QUIT and close; returns QUIT's result; succeeds when not connected.
  Status Disconnect() override;
  bool IsConnected() const override;

  // One folder "INBOX" with the STAT message count.
  Result<std::vector<FolderInfo>> ListFolders(const Context& ctx) override;
  // STAT for "INBOX"; ErrFolderNotFound for any other name.
  Result<FolderStatus> GetFolderStatus(const Context& ctx, std::string_view folder) override;
  // LIST, then TOP n 0 for every message (also those at or below since_uid); a message whose TOP
  // the server refuses ("-ERR") or whose headers do not parse is left out, while a broken link
  // fails the fetch ("top <n>: <cause>"). Keeps numbers above since_uid, in LIST order.
  // Message-ID and In-Reply-To keep their angle brackets.
  Result<FetchEnvelopesResult> FetchEnvelopes(
      const Context& ctx, std::string_view folder, uint32_t since_uid,
      const std::optional<FetchEnvelopesOptions>& options = std::nullopt) override;
  // RETR uid, parsed, with raw_headers set.
  Result<MessageBody> FetchBody(const Context& ctx, std::string_view folder,
                                uint32_t uid) override;

  Status SetFlags(const Context& ctx, std::string_view folder, uint32_t uid,
                  const MessageFlags& flags) override;
  Status AddKeyword(const Context& ctx, std::string_view folder, uint32_t uid,
                    std::string_view keyword) override;
  Status RemoveKeyword(const Context& ctx, std::string_view folder, uint32_t uid,
                       std::string_view keyword) override;
  Status MoveMessage(const Context& ctx, std::string_view folder, uint32_t uid,
                     std::string_view destination) override;
  Status MoveMessages(const Context& ctx, std::string_view folder,
                      const std::vector<uint32_t>& uids, std::string_view destination) override;
  Status DeleteMessages(const Context& ctx, std::string_view folder,
                        const std::vector<uint32_t>& uids) override;
  Status MarkAllAsRead(const Context& ctx, std::string_view folder) override;
  Status MarkMessagesAsRead(const Context& ctx, std::string_view folder,
                            const std::vector<uint32_t>& uids) override;
  Status Subscribe(const Context& ctx, std::string_view folder) override;
  Status Unsubscribe(const Context& ctx, std::string_view folder) override;

  bool SupportsCondStore() const override { return false; }
  bool SupportsFlags() const override { return false; }
  bool SupportsFolders() const override { return false; }

 private:
  // The STAT message count. REQUIRES: mu_ held.
  Result<int64_t> Stat(const Context& ctx);

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<net::Connection> conn_;
};

}  // namespace nimbra
