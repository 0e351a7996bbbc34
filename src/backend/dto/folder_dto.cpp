/*
 * Copies a stored Folder record field by field into the FolderDTO the user interface receives;
 * nothing is computed or checked, so counts and timestamps are exactly those of the row.
 */
#include "backend/dto/folder_dto.h"

namespace nimbra {

FolderDTO FolderToDTO(const Folder& folder) {
  // Designated initializers must follow FolderDTO's member order, so a new field goes in at its
  // declared place.
  return FolderDTO{.id = folder.id,
                   .account_id = folder.account_id,
                   .name = folder.name,
                   .full_path = folder.full_path,
                   .folder_type = folder.folder_type,
                   .parent_id = folder.parent_id,
                   .message_count = folder.message_count,
                   .unread_count = folder.unread_count,
                   .sort_order = folder.sort_order,
                   .is_visible = folder.is_visible,
                   .created_at = folder.created_at,
                   .updated_at = folder.updated_at};
}

}  // namespace nimbra
