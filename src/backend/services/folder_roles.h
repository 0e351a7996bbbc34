// How a server folder's role, position and worth as a system folder are read from what the server
// lists: special-use attributes first, then well-known names in several languages.
// Thread safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/mailclient/mail_client.h"
#include "backend/models/folder.h"

namespace nimbra {

// The roles a folder can have (stored in folders.folder_type).
inline constexpr std::string_view kFolderInbox = "inbox";
inline constexpr std::string_view kFolderSent = "sent";
inline constexpr std::string_view kFolderDrafts = "drafts";
inline constexpr std::string_view kFolderTrash = "trash";
inline constexpr std::string_view kFolderJunk = "junk";
inline constexpr std::string_view kFolderArchive = "archive";
inline constexpr std::string_view kFolderNormal = "normal";

// True for one of the seven roles above, spelled exactly.
bool IsFolderRole(std::string_view role);

// Server-side helper folders (virtual "all mail" views and the like) that are never stored.
bool IsInternalFolder(std::string_view full_path);

// The role of a server folder: the first known special-use attribute, else "inbox" for the path
// INBOX in any letter case, else a well-known last path component, else "normal".
std::string DetectFolderType(const FolderInfo& folder);

// Position of a role in folder lists: inbox 0, drafts 1, sent 2, archive 3, junk 4, trash 5,
// anything else 10.
int FolderSortOrder(std::string_view role);

// How well a local folder of `role` fits that role on the server: 0 when the server did not list
// it; +100 for the role's special-use attribute, +50 when subscribed, +20 when it holds messages,
// -10 per "." or "/" in its path.
int ScoreFolderCandidate(const Folder& folder, std::string_view role,
                         const std::map<std::string, FolderInfo>& server_folders);

// The visible folders that duplicate a system role (sent, drafts, trash, junk, archive) held by
// a better candidate; each role keeps its best-scoring folder, the earliest in `local` on a tie.
// `local` is in list order (sort order, then name).
std::vector<Folder> DuplicateSystemFolders(const std::vector<Folder>& local,
                                           const std::map<std::string, FolderInfo>& server_folders);

}  // namespace nimbra
