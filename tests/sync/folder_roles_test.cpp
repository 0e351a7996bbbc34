// Folder roles, order and system-folder dedup as tables; the small record builders of message
// sync; the JSON of the sync records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/dto/folder_dto_json.h"
#include "backend/dto/sync_progress_dto_json.h"
#include "backend/services/folder_roles.h"
#include "backend/services/message_sync.h"

namespace nimbra::testing {
namespace {

// One row of the role table: the folder's full path, its name as the last path component, its LIST
// attributes, and the role DetectFolderType must return.
struct RoleCase {
  const char* full_path;
  const char* name;
  std::vector<std::string> attributes;
  const char* want;
};

TEST(FolderRolesTest, DetectsRoleFromAttributesThenPathThenName) {
  // Attributes match without regard to case and outrank any name, as the Trash row shows, which
  // ends up "archive". Names also ignore case (DRAFT, InBoX) and include French and Spanish forms,
  // but a name must match whole.
  const RoleCase cases[] = {
      {"Sent Items", "Sent Items", {}, "sent"},
      {"INBOX.Sent Messages", "Sent Messages", {}, "sent"},
      {"Enviados", "Enviados", {}, "sent"},
      {"Brouillons", "Brouillons", {"\\Drafts"}, "drafts"},
      {"DRAFT", "DRAFT", {}, "drafts"},
      {"Borradores", "Borradores", {}, "drafts"},
      {"Deleted Items", "Deleted Items", {}, "trash"},
      {"Papelera", "Papelera", {}, "trash"},
      {"Bulk Mail", "Bulk Mail", {}, "junk"},
      {"Spam", "Spam", {}, "junk"},
      {"[Gmail]/All Mail", "All Mail", {"\\HasNoChildren", "\\All"}, "archive"},
      {"Whatever", "Whatever", {"\\all"}, "archive"},       // \All decides whatever the name
      {"Trash", "Trash", {"\\All"}, "archive"},
      {"Archivo", "Archivo", {}, "archive"},
      {"Junk", "Junk", {"\\Sent", "\\Junk"}, "sent"},      // the first known attribute wins
      {"Sent", "Sent", {"\\Junk", "\\Sent"}, "junk"},
      {"inbox", "inbox", {}, "inbox"},
      {"InBoX", "InBoX", {}, "inbox"},
      {"Other", "Other", {"\\Inbox"}, "inbox"},
      {"Work/Sent", "Sent", {}, "sent"},                   // the name is the last component
      {"Sent/Work", "Work", {}, "normal"},
      {"Sent stuff", "Sent stuff", {}, "normal"},          // names match exactly
      {"Projects", "Projects", {"\\Subscribed", "\\HasChildren"}, "normal"},
  };
  for (const auto& c : cases) {
    // Each row's path is attached to any failure inside the loop, so a failing case names itself.
    SCOPED_TRACE(c.full_path);
    FolderInfo info{.name = c.name, .full_path = c.full_path, .attributes = c.attributes};
    EXPECT_EQ(DetectFolderType(info), c.want);
  }
}

TEST(FolderRolesTest, SortOrderInternalFoldersAndKnownRoles) {
  // System roles sort 0 to 5. "normal" and the empty string share 10, which places every other
  // folder after them.
  const std::pair<const char*, int> orders[] = {{"inbox", 0}, {"drafts", 1}, {"sent", 2},
                                                {"archive", 3}, {"junk", 4}, {"trash", 5},
                                                {"normal", 10}, {"", 10}};
  for (const auto& [role, want] : orders) EXPECT_EQ(FolderSortOrder(role), want) << role;

  // The dotted "mail.virtual" counts as internal regardless of case, either as the whole path or
  // at the start of a component under INBOX. The spaced form does not.
  EXPECT_TRUE(IsInternalFolder("mail.virtual"));
  EXPECT_TRUE(IsInternalFolder("INBOX/Mail.Virtual.All"));
  EXPECT_FALSE(IsInternalFolder("mail virtual"));

  // IsFolderRole accepts exactly the seven lower-case roles: "Inbox", the empty string, "spam" and
  // "outbox" are all rejected.
  for (const char* role : {"inbox", "sent", "drafts", "trash", "junk", "archive", "normal"})
    EXPECT_TRUE(IsFolderRole(role)) << role;
  for (const char* role : {"spam", "Inbox", "", "outbox"}) EXPECT_FALSE(IsFolderRole(role)) << role;
}

// Keys the server's folders by full path, the form in which the scoring and dedup functions look
// them up. A repeated path keeps the last entry.
std::map<std::string, FolderInfo> Server(std::vector<FolderInfo> folders) {
  std::map<std::string, FolderInfo> out;
  for (auto& f : folders) out[f.full_path] = f;
  return out;
}

TEST(FolderRolesTest, ScoresCandidatesByAttributeSubscriptionContentAndDepth) {
  auto server = Server({
      {.name = "Sent", .full_path = "Sent", .attributes = {"\\SENT"}, .subscribed = true,
       .message_count = 3},
      {.name = "Sent", .full_path = "INBOX.Sent"},
      {.name = "All Mail", .full_path = "[Gmail]/All Mail", .attributes = {"\\All"},
       .subscribed = true},
  });
  // Sent collects the attribute's 100 and its content's 20 (the weights the dedup test names) plus
  // whatever its subscription adds. The nested INBOX.Sent has none of these and scores -10, and a
  // path the server does not list scores 0.
  EXPECT_EQ(ScoreFolderCandidate({.full_path = "Sent"}, "sent", server), 170);
  EXPECT_EQ(ScoreFolderCandidate({.full_path = "INBOX.Sent"}, "sent", server), -10);
  EXPECT_EQ(ScoreFolderCandidate({.full_path = "[Gmail]/All Mail"}, "archive", server), 40);
  EXPECT_EQ(ScoreFolderCandidate({.full_path = "Gone"}, "sent", server), 0);
}

TEST(FolderRolesTest, DedupKeepsTheBestFolderOfEachSystemRole) {
  // Only the server folders supply attributes, subscription and content; the local list decides
  // which folders compete and in what order.
  auto server = Server({
      {.name = "Sent", .full_path = "INBOX.Sent"},
      {.name = "Sent", .full_path = "Sent", .attributes = {"\\Sent"}, .subscribed = true},
      {.name = "Trash", .full_path = "Trash"},
      {.name = "Deleted", .full_path = "Deleted"},
      {.name = "Junk", .full_path = "Junk", .attributes = {"\\Junk"}},
      {.name = "Spam", .full_path = "Spam", .message_count = 9},
  });
  const std::vector<Folder> local = {
      {.id = 1, .full_path = "INBOX", .folder_type = "inbox", .is_visible = true},
      {.id = 2, .full_path = "INBOX.INBOX", .folder_type = "inbox", .is_visible = true},
      {.id = 3, .full_path = "INBOX.Sent", .folder_type = "sent", .is_visible = true},
      {.id = 4, .full_path = "Sent", .folder_type = "sent", .is_visible = true},
      {.id = 5, .full_path = "Deleted", .folder_type = "trash", .is_visible = true},
      {.id = 6, .full_path = "Trash", .folder_type = "trash", .is_visible = true},
      {.id = 7, .full_path = "Junk", .folder_type = "junk", .is_visible = true},
      {.id = 8, .full_path = "Spam", .folder_type = "junk", .is_visible = true},
      {.id = 9, .full_path = "Archive", .folder_type = "archive", .is_visible = false},
      {.id = 10, .full_path = "Archives", .folder_type = "archive", .is_visible = true},
      {.id = 11, .full_path = "A", .folder_type = "normal", .is_visible = true},
      {.id = 12, .full_path = "B", .folder_type = "normal", .is_visible = true},
  };
  std::vector<int64_t> hidden;
  // Only the ids of the folders to hide are compared, sorted first, so the order the function
  // returns them in does not matter.
  for (const Folder& f : DuplicateSystemFolders(local, server)) hidden.push_back(f.id);
  std::sort(hidden.begin(), hidden.end());
  // Sent: the attribute wins. Trash: a tie goes to the earlier one. Junk: \Junk (100) beats
  // content (20). Inbox, normal and invisible folders take no part.
  EXPECT_EQ(hidden, (std::vector<int64_t>{3, 6, 8}));
}

TEST(MessageRecordTest, AddressesAndMultipartMixed) {
  // Keys come out in alphabetical order with quotes escaped, and an empty name is still written.
  // An invalid UTF-8 byte in a name becomes U+FFFD (EF BF BD).
  EXPECT_EQ(AddressesToJSON({}), "[]");
  EXPECT_EQ(AddressesToJSON({{"Bob \"B\"", "bob@example.org"}, {"", "c@example.org"}}),
            R"([{"address":"bob@example.org","name":"Bob \"B\""},{"address":"c@example.org","name":""}])");
  EXPECT_EQ(nlohmann::json::parse(AddressesToJSON({{"Bad \xff name", "x@example.org"}}))[0]["name"],
            "Bad \xEF\xBF\xBD name");

  const std::pair<ClassificationHeaders, bool> cases[] = {
      {{}, false},
      {{{"content-type", {"Multipart/Mixed; boundary=x"}}}, true},
      {{{"Content-Type", {"multipart/alternative", "multipart/mixed"}}}, false},
      {{{"Content-Type", {}}}, false},
      {{{"List-Id", {"multipart/mixed"}}}, false},
  };
  for (const auto& [headers, want] : cases) EXPECT_EQ(HasMultipartMixed(headers), want);
}

TEST(MessageRecordTest, EnvelopeBecomesARecord) {
  MessageEnvelope envelope{
      .uid = 7,
      .message_id = "id@example.com",
      .in_reply_to = "parent@example.com",
      .subject = "Report",
      .from = {{"Ann", "ann@example.com"}, {"Second", "s@example.com"}},
      .to = {{"Bob", "bob@example.org"}},
      .size = 1234,
      .flags = {.is_read = true, .is_answered = true},
      .classification_headers = {{"Content-Type", {"multipart/mixed; boundary=b"}}}};
  // The 3 and the 4 become the account and folder ids, and the timestamp becomes created_at.
  Message m = MessageFromEnvelope(envelope, 3, 4, Timestamp(std::chrono::seconds(100)));
  EXPECT_EQ(m.account_id, 3);
  EXPECT_EQ(m.folder_id, 4);
  EXPECT_EQ(m.uid, 7);
  // Only the first From address fills from_name and from_address; the second one is dropped.
  EXPECT_EQ(m.from_address, "ann@example.com");
  EXPECT_EQ(m.from_name, "Ann");
  EXPECT_EQ(m.to_addresses, R"([{"address":"bob@example.org","name":"Bob"}])");
  // Address lists missing from the envelope are stored as "[]", never as empty strings.
  EXPECT_EQ(m.cc_addresses, "[]");
  EXPECT_EQ(m.reply_to, "[]");
  EXPECT_EQ(m.in_reply_to, "parent@example.com");
  EXPECT_TRUE(m.references.empty());
  EXPECT_TRUE(m.is_read);
  EXPECT_TRUE(m.is_answered);
  EXPECT_FALSE(m.is_starred);
  // has_attachments comes from the multipart/mixed Content-Type. content_fetched stays false
  // because only the envelope was read.
  EXPECT_TRUE(m.has_attachments);
  EXPECT_FALSE(m.content_fetched);
  EXPECT_EQ(m.category, 0);
  EXPECT_EQ(m.split_id, 0);
  EXPECT_EQ(m.created_at, Timestamp(std::chrono::seconds(100)));
}

TEST(SyncRecordsJsonTest, OptionalKeysAreLeftOutWhenEmpty) {
  nlohmann::json idle = SyncProgressEvent{.account_id = 4, .status = "idle"};
  // The empty folder path, message and error fields are left out, while both counts are always
  // written, even at 0.
  EXPECT_EQ(idle, nlohmann::json::parse(
                      R"({"accountId":4,"status":"idle","currentCount":0,"totalCount":0})"));
  nlohmann::json error = SyncProgressEvent{.account_id = 4,
                                           .status = "error",
                                           .folder_path = "INBOX",
                                           .message = "Sync failed",
                                           .error_detail = "connect: refused",
                                           .error_type = "oauth_expired"};
  EXPECT_EQ(error["folderPath"], "INBOX");
  EXPECT_EQ(error["errorDetail"], "connect: refused");
  EXPECT_EQ(error["errorType"], "oauth_expired");

  FolderDTO folder{.id = 1, .account_id = 2, .name = "Sent", .full_path = "INBOX/Sent",
                   .folder_type = "sent", .message_count = 5, .unread_count = 1,
                   .sort_order = 2, .is_visible = true,
                   .created_at = Timestamp(std::chrono::seconds(0))};
  nlohmann::json j = folder;
  // parentId appears only once parent_id is set. createdAt is written as UTC text, so second 0
  // becomes the epoch.
  EXPECT_FALSE(j.contains("parentId"));
  EXPECT_EQ(j["fullPath"], "INBOX/Sent");
  EXPECT_EQ(j["folderType"], "sent");
  EXPECT_EQ(j["isVisible"], true);
  EXPECT_EQ(j["createdAt"], "1970-01-01T00:00:00Z");
  folder.parent_id = 9;
  EXPECT_EQ(nlohmann::json(folder)["parentId"], 9);
}

}  // namespace
}  // namespace nimbra::testing
