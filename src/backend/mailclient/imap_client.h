// The MailClient contract over IMAP4rev1 with CONDSTORE, LIST-EXTENDED/LIST-STATUS, MOVE and
// UIDPLUS where the server offers them.
// Thread safety: every operation takes the client's lock for its whole duration, so a SELECT and
// the command that depends on it never interleave with another task's.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "backend/core/context.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra {

namespace imap {
class Session;
}

// Authenticates an open session with the configuration's credential: SASL XOAUTH2 or
// OAUTHBEARER with the access token, otherwise LOGIN with the password.
Status ImapAuthenticate(const Context& ctx, imap::Session& session,
                        const ConnectionConfig& config);

class IMAPClient : public MailClient {
 public:
  IMAPClient();
  ~IMAPClient() override;

  Status Connect(const Context& ctx, const ConnectionConfig& config) override;
  Status Disconnect() override;
  bool IsConnected() const override;

  Result<std::vector<FolderInfo>> ListFolders(const Context& ctx) override;
  Result<FolderStatus> GetFolderStatus(const Context& ctx, std::string_view folder) override;
  Result<FetchEnvelopesResult> FetchEnvelopes(
      const Context& ctx, std::string_view folder, uint32_t since_uid,
      const std::optional<FetchEnvelopesOptions>& options = std::nullopt) override;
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

  bool SupportsCondStore() const override;
  bool SupportsFlags() const override { return true; }
  bool SupportsFolders() const override { return true; }

  static constexpr size_t kMoveChunk = 500;

 private:
  struct Selection {
    uint32_t uid_validity = 0;
    uint32_t uid_next = 0;
    uint64_t highest_mod_seq = 0;
  };
  // REQUIRES: mu_ held and session_ set.
  Result<Selection> Select(const Context& ctx, std::string_view folder, bool condstore);
  Status Store(const Context& ctx, std::string_view uid_set, std::string_view action,
               std::string_view flag_list);

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<imap::Session> session_;
};

}  // namespace nimbra
