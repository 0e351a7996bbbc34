/*
 * Classification helpers with no state. DetectFolderType turns a server folder's attributes, path
 * and name into one of the role strings, and FolderSortOrder maps a role to its list position.
 * ScoreFolderCandidate ranks folders of the same role so that DuplicateSystemFolders can keep one
 * per role. Every text comparison lowercases with AsciiLowercase first.
 */
#include "backend/services/folder_roles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "backend/core/ascii.h"

namespace nimbra {
namespace {

// The first attribute of this table that a folder carries decides its role.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kAttributeRoles{{
    {"\\all", kFolderArchive},
    {"\\junk", kFolderJunk},
    {"\\sent", kFolderSent},
    {"\\inbox", kFolderInbox},
    {"\\trash", kFolderTrash},
    {"\\drafts", kFolderDrafts},
    {"\\archive", kFolderArchive},
}};

// Compared with the whole lowercased folder name, so "sent items" matches "Sent Items" but not
// "Old Sent Items".
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kNameRoles{{
    {"sent", kFolderSent},
    {"sent items", kFolderSent},
    {"sent messages", kFolderSent},
    {"enviados", kFolderSent},
    {"drafts", kFolderDrafts},
    {"draft", kFolderDrafts},
    {"borradores", kFolderDrafts},
    {"trash", kFolderTrash},
    {"deleted", kFolderTrash},
    {"deleted items", kFolderTrash},
    {"deleted messages", kFolderTrash},
    {"papelera", kFolderTrash},
    {"junk", kFolderJunk},
    {"spam", kFolderJunk},
    {"bulk mail", kFolderJunk},
    {"archive", kFolderArchive},
    {"archives", kFolderArchive},
    {"all mail", kFolderArchive},
    {"archivo", kFolderArchive},
}};

// The attribute that earns a folder its role's bonus; a folder found through \All earns none.
std::string_view ExpectedAttribute(std::string_view role) {
  if (role == kFolderSent) return "\\sent";
  if (role == kFolderDrafts) return "\\drafts";
  if (role == kFolderTrash) return "\\trash";
  if (role == kFolderJunk) return "\\junk";
  if (role == kFolderArchive) return "\\archive";
  // Inbox, normal and any other role have no expected attribute, so their candidates can earn no
  // attribute bonus.
  return {};
}

}  // namespace

bool IsFolderRole(std::string_view role) {
  return role == kFolderInbox || role == kFolderSent || role == kFolderDrafts ||
         role == kFolderTrash || role == kFolderJunk || role == kFolderArchive ||
         role == kFolderNormal;
}

bool IsInternalFolder(std::string_view full_path) {
  // A case-insensitive substring test, so the marker may appear anywhere in the path.
  return AsciiLowercase(full_path).find("mail.virtual") != std::string::npos;
}

std::string DetectFolderType(const FolderInfo& folder) {
  // The folder's own attribute order decides, not the table's: attributes {"\Sent", "\All"} give
  // sent, while {"\All", "\Sent"} give archive. Unknown attributes are passed over.
  for (const auto& attribute : folder.attributes) {
    const std::string lower = AsciiLowercase(attribute);
    for (const auto& [attr, role] : kAttributeRoles) {
      if (lower == attr) return std::string(role);
    }
  }
  // The whole path is compared, so only a top-level INBOX qualifies, and any matching attribute
  // above takes precedence.
  if (AsciiLowercase(folder.full_path) == "inbox") return std::string(kFolderInbox);
  const std::string name = AsciiLowercase(folder.name);
  for (const auto& [known, role] : kNameRoles) {
    if (name == known) return std::string(role);
  }
  return std::string(kFolderNormal);
}

int FolderSortOrder(std::string_view role) {
  if (role == kFolderInbox) return 0;
  if (role == kFolderDrafts) return 1;
  if (role == kFolderSent) return 2;
  if (role == kFolderArchive) return 3;
  if (role == kFolderJunk) return 4;
  if (role == kFolderTrash) return 5;
  // Normal and any unknown string share 10, so they sort after every system role.
  return 10;
}

int ScoreFolderCandidate(const Folder& folder, std::string_view role,
                         const std::map<std::string, FolderInfo>& server_folders) {
  auto it = server_folders.find(folder.full_path);
  // An unlisted folder scores 0, which can beat a listed one: "INBOX.Sent.Old" listed without
  // attributes, unsubscribed and empty, scores -20.
  if (it == server_folders.end()) return 0;
  const FolderInfo& info = it->second;
  int score = 0;
  const std::string_view expected = ExpectedAttribute(role);
  if (!expected.empty()) {
    for (const auto& attribute : info.attributes) {
      if (AsciiLowercase(attribute) == expected) {
        score += 100;
        break;
      }
    }
  }
  if (info.subscribed) score += 50;
  if (info.message_count > 0) score += 20;
  // For example, "INBOX/Sent" with \Sent, subscribed and holding messages, scores 100 + 50 + 20 -
  // 10 = 160.
  for (char c : folder.full_path) {
    if (c == '.' || c == '/') score -= 10;
  }
  return score;
}

std::vector<Folder> DuplicateSystemFolders(const std::vector<Folder>& local,
                                           const std::map<std::string, FolderInfo>& server_folders) {
  // Roles in first-seen order, each with its folders in list order.
  std::vector<std::pair<std::string, std::vector<const Folder*>>> groups;
  for (const Folder& folder : local) {
    // Hidden folders do not compete, so a copy hidden earlier never displaces the visible one.
    if (!folder.is_visible) continue;
    if (folder.folder_type == kFolderNormal || folder.folder_type == kFolderInbox) continue;
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.first == folder.folder_type; });
    if (group == groups.end()) {
      groups.push_back({folder.folder_type, {}});
      group = std::prev(groups.end());
    }
    group->second.push_back(&folder);
  }
  std::vector<Folder> hidden;
  for (const auto& [role, folders] : groups) {
    // A role held by only one folder has nothing to hide.
    if (folders.size() < 2) continue;
    size_t best = 0;
    int best_score = ScoreFolderCandidate(*folders[0], role, server_folders);
    for (size_t i = 1; i < folders.size(); ++i) {
      int score = ScoreFolderCandidate(*folders[i], role, server_folders);
      if (score > best_score) {
        best = i;
        best_score = score;
      }
    }
    for (size_t i = 0; i < folders.size(); ++i) {
      if (i != best) hidden.push_back(*folders[i]);
    }
  }
  return hidden;
}

}  // namespace nimbra
