// Security analysis of a stored message.
// FIXME: SecurityAnalyzer is not built yet; the method forwards to it once it lands.
#include "app/app.h"

namespace nimbra {

Result<SecurityAnalysisResult> App::AnalyzeMessageSecurity(int64_t /*message_id*/) {
  return Fail(ErrServiceNotInitialized);
}

}  // namespace nimbra
