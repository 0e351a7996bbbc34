// Once introduced a local "auto delete" folder type; that feature was withdrawn (see 013), and
// the number is kept so that databases which recorded it line up.
#include "backend/migrations/migration.h"

namespace nimbra::migrations {
namespace {

Status Up012(SQLite::Database&) { return {}; }
Status Down012(SQLite::Database&) { return {}; }

}  // namespace

Migration Migration012() { return {"012", "add_auto_delete_folder_type", Up012, Down012}; }

}  // namespace nimbra::migrations
