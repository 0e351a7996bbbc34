// The table of header cases delivered to the real Dovecot and synced: an IMAP account stores
// what the server's ENVELOPE says, a POP3 account what the header block says, and both must
// store what Python's email package reads from the same bytes, as valid UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/core/utf8.h"
#include "support/header_cases.h"
#include "sync_fixture.h"

namespace nimbra::testing {
namespace {

class HeaderDecodingSyncTest : public SyncTest {};

std::vector<Address> StoredList(const std::string& json_text) {
  std::vector<Address> out;
  for (const auto& entry : nlohmann::json::parse(json_text)) {
    out.push_back({entry["name"].get<std::string>(), entry["address"].get<std::string>()});
  }
  return out;
}

TEST_F(HeaderDecodingSyncTest, ImapAndPop3StoreWhatPythonEmailReads) {
  std::vector<std::string> messages;
  for (const auto& c : HeaderCases()) messages.push_back(MessageWith(c));
  auto want = PythonDecodes(messages);
  ASSERT_TRUE(want) << want.error().Text();

  for (const std::string type : {"imap", "pop3"}) {
    SCOPED_TRACE(type);
    auto box = DovecotServer::Get().NewMailbox();
    for (const auto& text : messages) Deliver(box, "INBOX", text);
    const int64_t account = AddAccount(box, type);
    Sync(account);
    const auto stored = MessagesIn(FolderAt(account, "INBOX").id);
    ASSERT_EQ(stored.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      const std::string name = HeaderCases()[i].name;
      SCOPED_TRACE(name);
      const Message* m = nullptr;
      for (const Message& s : stored) {
        if (s.message_id.find(name + "@") != std::string::npos) m = &s;
      }
      ASSERT_NE(m, nullptr);
      const DecodedHeaders& w = (*want)[i];
      EXPECT_EQ(m->subject, w.subject);
      EXPECT_EQ(m->from_name, w.from.empty() ? "" : w.from[0].name);
      EXPECT_EQ(m->from_address, w.from.empty() ? "" : w.from[0].address);
      EXPECT_EQ(StoredList(m->to_addresses), w.to);
      for (const std::string* text :
           {&m->subject, &m->from_name, &m->from_address, &m->to_addresses}) {
        EXPECT_TRUE(IsValidUTF8(*text)) << *text;
      }
    }
  }
}

}  // namespace
}  // namespace nimbra::testing
