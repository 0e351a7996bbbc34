// The MailClient contract over IMAP4rev1 with CONDSTORE, QRESYNC, LIST-EXTENDED/LIST-STATUS,
// MOVE and UIDPLUS where the server offers them (LSUB stands in for LIST-EXTENDED's
// subscription data). Every wait is bounded by the configuration's inactivity time-out; each
// kind of command reads its answer under its own size ceilings (imap/session.h).
// Thread safety: every operation takes the client's lock for its whole duration, so a SELECT and
// the command that depends on it never interleave with another task's.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
  // One UID FETCH for all of them; a message whose answer cannot be parsed reaches on_body as
  // an error and the others still arrive.
  Status FetchBodies(const Context& ctx, std::string_view folder, const std::vector<uint32_t>& uids,
                     const BodyHandler& on_body) override;
  Result<FlagSnapshot> FetchFlags(const Context& ctx, std::string_view folder,
                                  uint32_t last_uid) override;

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
  Status AppendMessage(const Context& ctx, std::string_view folder, std::string_view message,
                       const MessageFlags& flags) override;
  Result<std::vector<uint32_t>> FindByMessageID(const Context& ctx, std::string_view folder,
                                                std::string_view message_id) override;
  Result<std::vector<uint32_t>> SearchArrivedSince(const Context& ctx, std::string_view folder,
                                                   Timestamp since, uint32_t last_uid) override;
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
    uint32_t exists = 0;
  };
  // REQUIRES: mu_ held and session_ set.
  Result<Selection> Select(const Context& ctx, std::string_view folder, bool condstore);
  // Asks again, one message at a time, for FETCH data that could not be read (by position or
  // by UID); adds what now reads to result.envelopes and the rest to result.unreadable_uids.
  // REQUIRES: mu_ held, the folder selected.
  Status RetryUnreadable(const Context& ctx, const std::vector<uint32_t>& seqs,
                         std::vector<uint32_t> uids, FetchEnvelopesResult& result);
  Status Store(const Context& ctx, std::string_view uid_set, std::string_view action,
               std::string_view flag_list);

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::unique_ptr<imap::Session> session_;
  bool qresync_ = false;  // QRESYNC enabled on this session
};

}  // namespace nimbra
