/*
 * Writes a FolderDTO as a JSON object with camel-case keys and RFC 3339 time strings; nlohmann
 * finds this to_json by argument lookup when a FolderDTO is assigned to a json.
 */
#include "backend/dto/folder_dto_json.h"

#include <nlohmann/json.hpp>

namespace nimbra {

void to_json(nlohmann::json& j, const FolderDTO& f) {
  j = nlohmann::json{{"id", f.id},
                     {"accountId", f.account_id},
                     {"name", f.name},
                     {"fullPath", f.full_path},
                     {"folderType", f.folder_type},
                     {"messageCount", f.message_count},
                     {"unreadCount", f.unread_count},
                     {"sortOrder", f.sort_order},
                     {"isVisible", f.is_visible},
                     {"createdAt", FormatRFC3339(f.created_at)},
                     {"updatedAt", FormatRFC3339(f.updated_at)}};
  // The parent is added after the object is built, so a top-level folder has no "parentId" key at
  // all rather than a null one.
  if (f.parent_id) j["parentId"] = *f.parent_id;
}

}  // namespace nimbra
