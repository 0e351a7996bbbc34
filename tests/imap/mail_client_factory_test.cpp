// DefaultMailClientFactory: settings checks and a connected IMAP client from an account record.
#include "backend/mailclient/mail_client_factory.h"

#include <gtest/gtest.h>

#include "backend/models/account.h"
#include "imap/imap_test_util.h"

namespace nimbra::testing {
namespace {

// Drives one factory against a live test mailbox through four paths: a working password login, a
// refused password, a missing port and a wrongly cased account type, each with its own error.
TEST(MailClientFactoryTest, ImapAccountsGetAConnectedClient) {
  auto box = Dovecot().NewMailbox();
  Account account;
  account.account_type = "imap";
  account.username = box.User();
  account.imap_host = "127.0.0.1";
  account.imap_port = Dovecot().ImapPort();
  account.imap_security = "starttls";
  Credential credential{.auth_method = "password", .password = box.Password()};
  DefaultMailClientFactory factory;

  auto client = factory.NewClient(TestContext(), account, credential);
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_TRUE((*client)->IsConnected());
  EXPECT_TRUE((*client)->ListFolders(TestContext()));
  EXPECT_TRUE((*client)->Disconnect());

  // The same account with a bad password must fail with the authentication error kind, not a
  // generic connect error.
  Credential wrong{.auth_method = "password", .password = "nope"};
  auto refused = factory.NewClient(TestContext(), account, wrong);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrAuthenticationFailed)) << refused.error().Text();

  Account unset = account;
  // Clearing only the port is enough for the settings to count as not configured.
  unset.imap_port.reset();
  auto missing = factory.NewClient(TestContext(), unset, credential);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "IMAP settings not configured");

  Account other = account;
  other.account_type = "IMAP";  // compared exactly
  auto unsupported = factory.NewClient(TestContext(), other, credential);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().Text(), "unsupported account type: \"IMAP\"");

  // MakeConnectionConfig copies the credential's password into the flat password field and fills
  // in a 15 second timeout; host "h" is never dialled.
  auto config = MakeConnectionConfig("h", 993, "ssl", "u", credential);
  EXPECT_EQ(config.password, box.Password());
  EXPECT_EQ(config.timeout, std::chrono::seconds(15));
  EXPECT_EQ(config.credential.auth_method, "password");
}

}  // namespace
}  // namespace nimbra::testing
