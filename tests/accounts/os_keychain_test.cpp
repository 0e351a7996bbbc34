// OSKeychain against a real gnome-keyring on a private session bus, and without any store.
#include <gtest/gtest.h>

#include "backend/platform/keychain.h"
#include "backend/version/version.h"
#include "support/captured_log.h"
#include "support/keyring_session.h"

namespace nimbra {
namespace {

using testing::CredentialStore;

// The cases below run only inside the children started by the two driver tests.
TEST(OSKeychainInKeyring, StoresReadsReplacesAndDeletesSecrets) {
  // This runs only in a child process set up with a gnome-keyring store; in the parent it skips,
  // because the driver test below starts that child.
  if (!testing::InChildWith(CredentialStore::GnomeKeyring)) GTEST_SKIP() << "driver runs this";
  testing::CapturedLog log;
  OSKeychain keychain(log.logger(), "nimbramail-test");
  // A second keychain on the same store under another service name checks that secrets are kept
  // apart by service.
  OSKeychain other_service(log.logger(), "nimbramail-test-other");

  // A key that was never stored reads as ErrCredentialNotFound, not as an empty secret.
  EXPECT_TRUE(is(keychain.Get("ada@example.com").error(), ErrCredentialNotFound));

  // Non-ASCII letters, quotes and a newline must all come back unchanged.
  const std::string secret = "pässwörd \"with\" quotes\nand a newline";
  ASSERT_TRUE(keychain.Set("ada@example.com", secret)) << "store must be reachable";
  auto got = keychain.Get("ada@example.com");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, secret);

  // Keys and services keep their secrets apart.
  ASSERT_TRUE(keychain.Set(OAuthTokenKey("ada@example.com"), R"({"access_token":"t"})"));
  // Storing under the OAuth key must leave the plain entry for the same address untouched.
  EXPECT_EQ(keychain.Get("ada@example.com").value_or(""), secret);
  EXPECT_TRUE(is(other_service.Get("ada@example.com").error(), ErrCredentialNotFound));

  // A second Set on an existing key replaces the secret instead of failing.
  ASSERT_TRUE(keychain.Set("ada@example.com", "second"));
  EXPECT_EQ(keychain.Get("ada@example.com").value_or(""), "second");

  ASSERT_TRUE(keychain.Delete("ada@example.com"));
  EXPECT_TRUE(is(keychain.Get("ada@example.com").error(), ErrCredentialNotFound));
  // Deleting a key that is already gone fails with the not-found error text, and the OAuth entry
  // survives the delete.
  auto again = keychain.Delete("ada@example.com");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "keychain: credential not found");
  EXPECT_EQ(keychain.Get(OAuthTokenKey("ada@example.com")).value_or(""), R"({"access_token":"t"})");

  // The stored line carries the address as an email field. The loop below checks that the
  // replacement secret "second" appears in no log line.
  auto stored = log.Find("keychain: credential stored");
  ASSERT_FALSE(stored.is_null());
  EXPECT_EQ(stored["email"], "ada@example.com");
  EXPECT_TRUE(log.Has("keychain: credential deleted"));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.dump().find("second"), std::string::npos) << "a secret reached the log";
  }
}

// With no store at all, Set, Get and Delete each fail with ErrKeychainUnavailable, and the error
// text leaves out the secret.
TEST(OSKeychainWithoutStore, FailsClearlyAndKeepsNothing) {
  if (!testing::InChildWith(CredentialStore::None)) GTEST_SKIP() << "driver runs this";
  testing::CapturedLog log;
  OSKeychain keychain(log.logger(), "nimbramail-test");
  auto set = keychain.Set("ada@example.com", "hunter2");
  ASSERT_FALSE(set);
  EXPECT_TRUE(is(set.error(), ErrKeychainUnavailable)) << set.error().Text();
  EXPECT_TRUE(set.error().Text().starts_with("keychain: no credential store is reachable"));
  EXPECT_EQ(set.error().Text().find("hunter2"), std::string::npos);
  auto get = keychain.Get("ada@example.com");
  ASSERT_FALSE(get);
  EXPECT_TRUE(is(get.error(), ErrKeychainUnavailable)) << get.error().Text();
  auto del = keychain.Delete("ada@example.com");
  ASSERT_FALSE(del);
  EXPECT_TRUE(is(del.error(), ErrKeychainUnavailable)) << del.error().Text();
}

// This is the driver. It re-runs the binary twice, once with a gnome-keyring store and once with
// none, each time filtered to one of the suites above, and expects exit code 0 from both runs. An
// error from RunSelfWith means the child could not be run at all.
TEST(OSKeychain, WorksAgainstRealGnomeKeyringAndFailsWithoutAnyStore) {
  if (testing::InChildWith(CredentialStore::GnomeKeyring) ||
      testing::InChildWith(CredentialStore::None)) {
    GTEST_SKIP() << "this is the driver";
  }
  auto with_keyring = testing::RunSelfWith(CredentialStore::GnomeKeyring, "OSKeychainInKeyring.*");
  ASSERT_TRUE(with_keyring) << with_keyring.error().Text();
  EXPECT_EQ(*with_keyring, 0) << "the keyring tests failed in the child (output above)";
  auto without = testing::RunSelfWith(CredentialStore::None, "OSKeychainWithoutStore.*");
  ASSERT_TRUE(without) << without.error().Text();
  EXPECT_EQ(*without, 0) << "the no-store tests failed in the child (output above)";
}

// Keys are fixed prefixes joined to the address. The service name gains a -dev suffix when
// Version() reports "dev".
TEST(KeychainKeys, FollowTheStoredScheme) {
  EXPECT_EQ(TicketInboxKey("a@b.c"), "__ticket_inbox__a@b.c");
  EXPECT_EQ(OAuthTokenKey("a@b.c"), "oauth:a@b.c");
  EXPECT_EQ(KeychainServiceName(), Version() == "dev" ? "nimbramail-dev" : "nimbramail");
}

}  // namespace
}  // namespace nimbra
