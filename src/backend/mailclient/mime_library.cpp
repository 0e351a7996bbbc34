#include "backend/mailclient/mime_library.h"

#include <mutex>

#include <gmime/gmime.h>

namespace nimbra {

void InitMimeLibrary() {
  // g_mime_init keeps a plain counter, not a lock: two first callers racing would both set up
  // the charset tables.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace nimbra
