// SendService wired as App wires it, over a real database, the suite's Dovecot (incoming mail,
// Sent copies) and the suite's SMTP server; plus readers for what the SMTP server received.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access/access_fixture.h"
#include "backend/core/ascii.h"
#include "backend/mailclient/smtp_client.h"
#include "backend/repository/errors.h"
#include "backend/services/send_service.h"
#include "support/smtp_server.h"

namespace nimbra::testing {

// The header block of a received message as raw lines: name -> values, unfolded, in order.
struct RawHeaders {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [name, value] : fields) out.push_back(name);
    return out;
  }
  std::string Value(std::string_view name) const {
    for (const auto& [n, v] : fields)
      if (AsciiEqualFold(n, name)) return v;
    return {};
  }
};

inline RawHeaders SplitHeaders(std::string_view message) {
  RawHeaders h;
  const size_t end = message.find("\r\n\r\n");
  std::string_view block = message.substr(0, end);
  while (!block.empty()) {
    size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !h.fields.empty()) {
      h.fields.back().second += std::string(line);
      continue;
    }
    const size_t colon = line.find(':');
    h.fields.emplace_back(std::string(line.substr(0, colon)),
                          std::string(AsciiTrim(line.substr(colon + 1))));
  }
  return h;
}

inline SendMessageRequest ToSend(ComposedMessage m) {
  SendMessageRequest r;
  static_cast<ComposedMessage&>(r) = std::move(m);
  return r;
}

inline SaveDraftRequest ToDraft(ComposedMessage m) {
  SaveDraftRequest r;
  static_cast<ComposedMessage&>(r) = std::move(m);
  return r;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ComposeTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    WireSend();
  }
  void TearDown() override {
    send_.reset();
    AccessTest::TearDown();
  }

  void WireSend() {
    send_ = std::make_unique<SendService>(*accounts_, *folders_, *messages_, *attachments_,
                                          keychain_, smtp_, emitter_, log_.logger());
    send_->SetPendingChanges(pending_.get());
    send_->SetAttachmentSource(access_.get(), store_.get());
  }
  // As a restarted program: every service built anew over the same database.
  void Restart() {
    send_.reset();
    Unwire();
    Wire();
    WireSend();
  }

  // An IMAP account of the mailbox that sends through the suite's SMTP server with the same
  // login; "tls"/"ssl" use the implicit-TLS port.
  int64_t AddSendingAccount(const TestMailbox& box, const std::string& security = "starttls",
                            int smtp_port = 0) {
    const int64_t id = AddAccount(box);
    auto account = accounts_->GetByID(ctx_, id);
    EXPECT_TRUE(account);
    SmtpServer& smtp = SmtpServer::Get();
    account->display_name = "Ada Lovelace";
    account->smtp_host = "127.0.0.1";
    account->smtp_security = security;
    account->smtp_port = smtp_port != 0                             ? smtp_port
                         : (security == "tls" || security == "ssl") ? smtp.TlsPort()
                                                                    : smtp.Port();
    EXPECT_TRUE(accounts_->Update(ctx_, *account));
    smtp.AddUser(box.User(), box.Password());
    return id;
  }
  std::string AddressOf(int64_t account_id) {
    return accounts_->GetByID(ctx_, account_id)->email_address;
  }

  // Pushes and uploads started by sends have ended.
  void WaitForServerChanges() { pending_->WaitIdle(); }

  std::filesystem::path UserFile(const std::string& name, const std::string& bytes) {
    const auto path = dir_.Path() / name;
    WriteFile(path, bytes);
    return path;
  }

  DefaultSMTPSenderFactory smtp_;
  std::unique_ptr<SendService> send_;
};

}  // namespace nimbra::testing
