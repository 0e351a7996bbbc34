// Shared helpers of the IMAP tests: a context whose deadline turns a hang into a failure, and
// a connected client for a test mailbox.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "backend/core/context.h"
#include "backend/mailclient/imap_client.h"
#include "support/dovecot_server.h"

namespace nimbra::testing {

// Bounds failure only: a test that works never comes near it.
inline Context TestContext(std::chrono::seconds limit = std::chrono::seconds(60)) {
  return Context::WithTimeout(Context(), limit).first;
}


inline DovecotServer& Dovecot() { return DovecotServer::Get(); }

inline std::unique_ptr<IMAPClient> ConnectClient(const ConnectionConfig& config) {
  auto client = std::make_unique<IMAPClient>();
  auto connected = client->Connect(TestContext(), config);
  EXPECT_TRUE(connected) << connected.error().Text();
  if (!connected) return nullptr;
  return client;
}

inline std::string ShortMessage(const std::string& subject, const std::string& extra_headers = "",
                                const std::string& body = "Hello there.\r\n") {
  return "From: Alice Example <alice@example.com>\r\n"
         "To: Bob <bob@example.org>\r\n"
         "Subject: " + subject + "\r\n"
         "Date: Mon, 2 Jan 2006 15:04:05 -0700\r\n"
         "Message-ID: <" + subject + "@example.com>\r\n" + extra_headers +
         "\r\n" + body;
}

}  // namespace nimbra::testing
