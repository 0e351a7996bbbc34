// The transport and the session against servers that misbehave: untrusted or mismatched
// certificates, silence, dropped connections, oversized literals.
#include "backend/mailclient/net/connection.h"

#include <future>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "backend/mailclient/imap/session.h"
#include "backend/mailclient/imap_client.h"
#include "imap/imap_test_util.h"
#include "imap/scripted_server.h"
#include "support/test_ca.h"

namespace nimbra::testing {
namespace {

// Serves TLS with the given certificate and greets like an IMAP server.
ScriptedServer::Script TlsGreeter(CertificateFiles files) {
  // Runs for each accepted connection: a fresh server TLS context loads the chain and key,
  // handshakes on the socket, sends one greeting, then blocks in a read until the client closes.
  return [files](int fd) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      const char greeting[] = "* OK [CAPABILITY IMAP4rev1] ready\r\n";
      SSL_write(ssl, greeting, sizeof greeting - 1);
      char buf[256];
      SSL_read(ssl, buf, sizeof buf);  // until the client goes
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  };
}

// Each case dials implicit TLS; the test CA's server certificate must pass for both an IP and a
// host name, while an unknown CA or a certificate naming only mail.example.test must fail with the
// verifier's message.
TEST(TransportTest, TlsVerifiesChainAndHostName) {
  TestCA& ca = TestCA::Get();
  struct Case {
    const char* name;
    CertificateFiles cert;
    const char* host;
    const char* error;  // nullptr: the handshake must succeed
  } cases[] = {
      {"trusted_ip", ca.ServerCertificate(), "127.0.0.1", nullptr},
      {"trusted_name", ca.ServerCertificate(), "localhost", nullptr},
      {"unknown_ca", ca.UntrustedServerCertificate(), "127.0.0.1", "certificate verify failed"},
      {"name_mismatch", ca.Issue("other", {"DNS:mail.example.test"}), "127.0.0.1",
       "certificate verify failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(TlsGreeter(c.cert));
    auto session = imap::Session::Dial(TestContext(), c.host, server.Port(),
                                       imap::Security::ImplicitTls);
    if (c.error == nullptr) {
      EXPECT_TRUE(session) << session.error().Text();
    } else {
      ASSERT_FALSE(session);
      EXPECT_NE(session.error().Text().find(c.error), std::string::npos) << session.error().Text();
    }
  }
}

// Through the client, security "ssl" against a server that starts TLS at once; the same verify
// failure must be classed as a connection failure.
TEST(TransportTest, UntrustedCertificateFailsConnectAsConnectionFailure) {
  ScriptedServer server(TlsGreeter(TestCA::Get().UntrustedServerCertificate()));
  IMAPClient client;
  ConnectionConfig config{.host = "127.0.0.1", .port = server.Port(), .security = "ssl",
                          .username = "u", .password = "p"};
  auto connected = client.Connect(TestContext(), config);
  ASSERT_FALSE(connected);
  EXPECT_TRUE(is(connected.error(), ErrConnectionFailed)) << connected.error().Text();
}

TEST(TransportTest, SilentServerEndsAtDeadlineOrCancellation) {
  // The script reports acceptance through the promise, then holds the socket open without writing.
  // self is filled in after construction; the script reads it only once a client has connected.
  std::promise<void> accepted;
  ScriptedServer* self = nullptr;
  ScriptedServer server([&](int fd) {
    accepted.set_value();
    self->WaitForClose(fd);
  });
  self = &server;
  {
    // The greeting never comes, so Dial runs out its 200 ms deadline.
    auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::milliseconds(200));
    auto session = imap::Session::Dial(ctx, "127.0.0.1", server.Port(), imap::Security::None);
    ASSERT_FALSE(session);
    EXPECT_TRUE(is(session.error(), ErrDeadlineExceeded)) << session.error().Text();
  }
  {
    // A promise can be set only once and the first connection already set it, so the second accept
    // gets a fresh one.
    std::promise<void> second;
    accepted = std::move(second);
    auto [ctx, cancel] = Context::WithCancel(TestContext());
    // Cancelling only after the accept makes the cancellation hit Dial while it waits for the
    // greeting, not before it connects.
    auto waiter = std::async(std::launch::async, [&, cancel = cancel] {
      accepted.get_future().wait();
      cancel();
    });
    auto session = imap::Session::Dial(ctx, "127.0.0.1", server.Port(), imap::Security::None);
    ASSERT_FALSE(session);
    EXPECT_TRUE(is(session.error(), ErrCanceled)) << session.error().Text();
  }
}

// Greets, logs in, selects, then plays `on_fetch` when the fetch arrives.
ScriptedServer::Script FakeImap(std::function<void(int fd, const std::string& tag)> on_fetch) {
  // Matches commands by substring and answers LOGIN and SELECT with canned replies (3 EXISTS,
  // UIDVALIDITY 7, UIDNEXT 4); UID FETCH is handed to on_fetch, after which the script returns and
  // the server closes the socket.
  return [on_fetch](int fd) {
    ScriptedServer::Send(fd, "* OK [CAPABILITY IMAP4rev1 IDLE] fake\r\n");
    for (;;) {
      std::string line = ScriptedServer::ReadLine(fd);
      // ReadLine returns empty at end of stream: the client has gone.
      if (line.empty()) return;
      std::string tag = ScriptedServer::Tag(line);
      if (line.find(" LOGIN ") != std::string::npos) {
        ScriptedServer::Send(fd, tag + " OK [CAPABILITY IMAP4rev1] in\r\n");
      } else if (line.find(" SELECT ") != std::string::npos) {
        ScriptedServer::Send(fd, "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] x\r\n* OK [UIDNEXT 4] x\r\n" +
                                     tag + " OK [READ-WRITE] selected\r\n");
      } else if (line.find(" UID FETCH ") != std::string::npos) {
        on_fetch(fd, tag);
        return;
      } else if (line.find(" LOGOUT") != std::string::npos) {
        ScriptedServer::Send(fd, "* BYE\r\n" + tag + " OK bye\r\n");
        return;
      } else {
        ScriptedServer::Send(fd, tag + " BAD unknown\r\n");
      }
    }
  };
}

// One complete FETCH line with a ten-field envelope, used as the case where the server hangs up
// just after a whole response.
const char kOneEnvelope[] =
    "* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 10 ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL "
    "NIL))\r\n";

TEST(TransportTest, DroppedConnectionMidFetchIsAnError) {
  struct Case {
    const char* name;
    std::string sent;  // before the server hangs up
  } cases[] = {
      {"before_any_envelope", "* 1 FETCH (UID 1 FLAGS () ENVELOPE (NIL"},
      {"inside_a_literal", "* 1 FETCH (UID 1 BODY[] {100}\r\nabc"},
      {"after_one_envelope", kOneEnvelope},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After sending its partial reply, the script returns and the connection is closed with no
    // tagged completion.
    ScriptedServer server(FakeImap([&](int fd, const std::string&) { ScriptedServer::Send(fd, c.sent); }));
    IMAPClient client;
    ConnectionConfig config{.host = "127.0.0.1", .port = server.Port(), .security = "none",
                            .username = "u", .password = "p"};
    ASSERT_TRUE(client.Connect(TestContext(), config));
    auto got = client.FetchEnvelopes(TestContext(), "INBOX", 0);
    ASSERT_FALSE(got) << "a dropped fetch must not read as an empty folder";
    EXPECT_TRUE(got.error().Text().starts_with("fetch envelopes: ")) << got.error().Text();
    EXPECT_TRUE(is(got.error(), net::ErrConnectionClosed)) << got.error().Text();
    // The session is unusable now; later commands fail instead of reading stale answers.
    EXPECT_FALSE(client.ListFolders(TestContext()));
    // The broken session still reports connected.
    EXPECT_TRUE(client.IsConnected());
  }
}

// A tagged NO to the fetch yields an empty list, and the UIDVALIDITY and UIDNEXT from SELECT are
// still returned.
TEST(TransportTest, RefusedFetchOfEmptyRangeIsNoError) {
  ScriptedServer server(FakeImap([](int fd, const std::string& tag) {
    ScriptedServer::Send(fd, tag + " NO nothing there\r\n");
  }));
  IMAPClient client;
  ConnectionConfig config{.host = "127.0.0.1", .port = server.Port(), .security = "none",
                          .username = "u", .password = "p"};
  ASSERT_TRUE(client.Connect(TestContext(), config));
  auto got = client.FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->envelopes.empty());
  EXPECT_EQ(got->uid_validity, 7u);
  EXPECT_EQ(got->uid_next, 4u);
}

TEST(TransportTest, OversizedLiteralIsRefusedBeforeAllocation) {
  ScriptedServer server(FakeImap([](int fd, const std::string&) {
    // Only the announcement of 99999999999 bytes is sent; the error must come from the count
    // alone, before any body bytes arrive.
    ScriptedServer::Send(fd, "* 1 FETCH (UID 1 BODY[] {99999999999}\r\n");
  }));
  IMAPClient client;
  ConnectionConfig config{.host = "127.0.0.1", .port = server.Port(), .security = "none",
                          .username = "u", .password = "p"};
  ASSERT_TRUE(client.Connect(TestContext(), config));
  auto got = client.FetchEnvelopes(TestContext(), "INBOX", 0);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), net::ErrTooLarge)) << got.error().Text();
}

// The deadline applies to a command after login too, and Disconnect still succeeds afterwards.
TEST(TransportTest, SilentServerDuringCommandHonoursDeadline) {
  ScriptedServer* self = nullptr;
  ScriptedServer server(FakeImap([&](int fd, const std::string&) { self->WaitForClose(fd); }));
  self = &server;
  IMAPClient client;
  ConnectionConfig config{.host = "127.0.0.1", .port = server.Port(), .security = "none",
                          .username = "u", .password = "p"};
  ASSERT_TRUE(client.Connect(TestContext(), config));
  auto [ctx, cancel] = Context::WithTimeout(Context(), std::chrono::milliseconds(200));
  auto got = client.FetchEnvelopes(ctx, "INBOX", 0);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrDeadlineExceeded)) << got.error().Text();
  EXPECT_TRUE(client.Disconnect());
}

}  // namespace
}  // namespace nimbra::testing
