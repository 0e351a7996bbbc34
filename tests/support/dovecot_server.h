// A private Dovecot for the tests of one binary: started on first use on free 127.0.0.1 ports with
// its own temporary configuration (IMAP with STARTTLS, IMAPS, POP3, POP3S; TLS from TestCA;
// passwd-file users; XOAUTH2/OAUTHBEARER through an oauth2 passdb whose introspection endpoint
// runs in this process), stopped by its process id when the binary exits.
// Thread safety: all methods may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/result.h"
#include "backend/mailclient/mail_client.h"

namespace nimbra::testing {

class DovecotServer;

// One fresh user with an empty INBOX (plus Drafts, Sent, Trash and Junk).
class TestMailbox {
 public:
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // Settings for the IMAP port ("none"/"starttls") or the IMAPS port ("ssl"/"tls"), host
  // 127.0.0.1, password credential.
  ConnectionConfig ImapConfig(const std::string& security = "none") const;
  // The same for POP3 and POP3S.
  ConnectionConfig Pop3Config(const std::string& security = "none") const;
  // Stores a message through IMAP APPEND with the given flags and keywords; returns its UID.
  // `internal_date` ("01-Jan-2020 10:00:00 +0000"): when the server says it arrived; empty: now.
  Result<uint32_t> Append(std::string_view folder, std::string_view message,
                          const std::vector<std::string>& flags = {},
                          std::string_view internal_date = {}) const;
  Status CreateFolder(std::string_view name) const;
  // Runs one IMAP command as this user (arguments already in protocol syntax, no literals).
  Status Command(std::string_view command) const;
  // An OAuth access token that the introspection endpoint accepts for this user.
  std::string NewAccessToken() const;

 private:
  friend class DovecotServer;
  struct Link;
  DovecotServer* server_ = nullptr;
  std::string user_;
  std::string password_;
  std::shared_ptr<Link> link_;  // one IMAP connection for fixture delivery, opened on demand
};

class DovecotServer {
 public:
  // The same server and ports at this address play a plain IMAP4rev1 server: no CONDSTORE,
  // QRESYNC, LIST-EXTENDED, LIST-STATUS, SPECIAL-USE or MOVE in its capabilities.
  static constexpr const char* kPlainHost = "127.0.0.2";

  // The binary's server, started on first use. Aborts the test binary when Dovecot cannot start.
  static DovecotServer& Get();
  ~DovecotServer();

  int ImapPort() const { return imap_port_; }
  int ImapsPort() const { return imaps_port_; }
  int Pop3Port() const { return pop3_port_; }
  int Pop3sPort() const { return pop3s_port_; }
  const std::filesystem::path& ConfigFile() const { return config_; }

  TestMailbox NewMailbox();
  // Runs doveadm with this server's configuration; returns its exit status.
  int Doveadm(std::vector<std::string> args, std::string* output = nullptr) const;

 private:
  friend class TestMailbox;
  struct OAuthEndpoint;
  DovecotServer();
  void Start();
  std::string IssueToken(const std::string& user);

  std::filesystem::path dir_;
  std::filesystem::path config_;
  std::filesystem::path users_file_;
  int imap_port_ = 0, imaps_port_ = 0, pop3_port_ = 0, pop3s_port_ = 0, oauth_port_ = 0;
  int pid_ = -1;
  std::unique_ptr<OAuthEndpoint> oauth_;
};

// A free TCP port on 127.0.0.1 (bound to port 0 and released).
int FreePort();

}  // namespace nimbra::testing
