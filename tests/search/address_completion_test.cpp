// Address completion over senders and the stored recipient lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "messages/message_store_fixture.h"

namespace nimbra::testing {
namespace {

class AddressCompletionTest : public MessageStoreTest {
 protected:
  // Stores one inbox message with the given sender and the raw to/cc text, which the stored-list
  // tests fill with JSON arrays, malformed JSON or plain text.
  void Mail(int64_t uid, const std::string& from_name, const std::string& from_address,
            const std::string& to = "", const std::string& cc = "") {
    Message m = Make(inbox_, uid, static_cast<int>(uid));
    m.from_name = from_name;
    m.from_address = from_address;
    m.to_addresses = to;
    m.cc_addresses = cc;
    Put(m);
  }
  // If the search fails, the failure is recorded and an empty list is returned, so the size checks
  // that follow fail instead of crashing.
  std::vector<MailAddress> Complete(const std::string& text, int limit) {
    auto found = repo_->SearchAddresses(ctx_, text, limit);
    EXPECT_TRUE(found) << found.error().Text();
    return found.value_or(std::vector<MailAddress>{});
  }
  static std::vector<std::string> Addresses(const std::vector<MailAddress>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.address);
    return out;
  }
};

TEST_F(AddressCompletionTest, SendersComeFirstOnceEachIgnoringCase) {
  Mail(1, "Anna Smith", "anna@example.com",
       R"([{"name":"Annabel","address":"annabel@example.com"},{"name":"Zed","address":"ANNA@example.com"}])");
  Mail(2, "Anna S.", "anna@example.com");
  Mail(3, "Anna", "Anna@Example.com");
  Mail(4, "Hannah", "h@example.com", "", R"([{"name":"","address":"hannah.cc@example.com"}])");

  auto found = Complete("  ANN ", 10);
  // Senders (any order among them) before recipients; each address once, as stored.
  ASSERT_EQ(found.size(), 4u);
  std::set<std::string> senders = {Addresses(found)[0], Addresses(found)[1]};
  EXPECT_EQ(senders.size(), 2u);
  EXPECT_TRUE(senders.contains("h@example.com"));
  // The test accepts either spelling of the duplicated sender address.
  EXPECT_TRUE(senders.contains("anna@example.com") || senders.contains("Anna@Example.com"));
  EXPECT_EQ(found[2].address, "annabel@example.com");
  EXPECT_EQ(found[2].name, "Annabel");
  EXPECT_EQ(found[3].address, "hannah.cc@example.com");
}

// Senders are taken first. Traced: with limit 2, carl and carlos fill the list and the recipient
// carla is left out; with limit 3, carla fills the last place.
TEST_F(AddressCompletionTest, RecipientsOnlyFillWhatSendersLeaveUnderTheLimit) {
  Mail(1, "Carl", "carl@example.com", R"([{"name":"Carla","address":"carla@example.com"}])");
  Mail(2, "Carlos", "carlos@example.com");
  EXPECT_EQ(Complete("carl", 2).size(), 2u);
  auto senders_only = Addresses(Complete("carl", 2));
  EXPECT_FALSE(std::ranges::count(senders_only, "carla@example.com"));
  EXPECT_EQ(Complete("carl", 3).size(), 3u);
  EXPECT_EQ(Complete("carl", 0).size(), 3u);  // 0 means the default of 20
}

// With 30 matching senders, the default limit returns 20, and a sender with an empty address is
// never offered.
TEST_F(AddressCompletionTest, EmptyTextListsSendersUpToTheLimit) {
  for (int i = 1; i <= 30; ++i) Mail(i, "", "user" + std::to_string(i) + "@example.com");
  Mail(31, "No address", "");
  auto found = Complete("", 0);
  EXPECT_EQ(found.size(), 20u);
  for (const auto& a : found) EXPECT_FALSE(a.address.empty());
}

// Stored lists that are not a JSON array, are cut off or hold non-object entries are skipped
// without failing the search. An object with a non-string name still yields its address (zed@x),
// and an entry with an empty address is dropped.
TEST_F(AddressCompletionTest, BrokenStoredListsAndHostileTextNeverFail) {
  Mail(1, "Sender", "s@example.com", "not json at all zed");
  Mail(2, "Sender", "s@example.com", R"({"name":"zed","address":"object@x"})");
  Mail(3, "Sender", "s@example.com", R"([1, "zed", null, {"name": 5, "address": "zed@x"}])");
  Mail(4, "Sender", "s@example.com", R"([{"name":"Zed","address":""}, {"name":"zed-ok","address":"zed-ok@x"}])");
  Mail(5, "Sender", "s@example.com", R"([{"name":"Zed","address":"zed@x")");  // truncated
  auto found = Complete("zed", 10);
  EXPECT_EQ(Addresses(found), (std::vector<std::string>{"zed@x", "zed-ok@x"}));

  // LIKE wildcards, backslashes and quotes are matched only as literal characters; no stored
  // address contains them, so each search is empty.
  for (const char* hostile : {"%", "_", "\\", "'; DROP TABLE messages; --", "\"", "%_%\\%"}) {
    SCOPED_TRACE(hostile);
    auto result = repo_->SearchAddresses(ctx_, hostile, 1'000'000);
    ASSERT_TRUE(result) << result.error().Text();
    EXPECT_TRUE(result->empty()) << "typed wildcards must match only themselves";
  }
  // Five messages still in the inbox show that the quoted SQL text was treated as a search string
  // and not run.
  EXPECT_EQ(repo_->CountByFolder(ctx_, inbox_).value_or(-1), 5);
}

}  // namespace
}  // namespace nimbra::testing
