// The AddAccount request of a test mailbox on the suite's Dovecot (plain IMAP on loopback), as the
// set-up form sends it; tests change the fields they care about.
#pragma once

#include <nlohmann/json.hpp>

#include "support/dovecot_server.h"

namespace nimbra::testing {

inline nlohmann::json AddAccountRequest(const TestMailbox& box) {
  return {{"displayName", box.User()},
          {"emailAddress", box.User() + "@example.test"},
          {"accountType", "imap"},
          {"authMethod", "password"},
          {"imapSettings",
           {{"host", "127.0.0.1"}, {"port", DovecotServer::Get().ImapPort()}, {"security", "none"}}},
          {"smtpSettings", {{"host", "127.0.0.1"}, {"port", 2525}, {"security", "none"}}},
          {"username", box.User()},
          {"password", box.Password()}};
}

}  // namespace nimbra::testing
