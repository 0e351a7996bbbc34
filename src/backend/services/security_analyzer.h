// The security analysis of one message, run on demand while the user looks at it: four
// independent groups of checks (sender, links, attachments, sending server) whose warnings are
// returned with the highest severity among them. It stores and changes nothing; links are never
// followed and archives never extracted.
// Thread safety: holds no mutable state; analyses may run on any threads at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/dto/message_access_dto.h"
#include "backend/dto/security_dto.h"
#include "backend/services/security_attachments.h"
#include "backend/services/security_sending_server.h"

namespace nimbra {

class DnsResolver;

class SecurityAnalyzer {
 public:
  // `resolver` is owned by App and outlives this. `dnsbl_zone` names the blocklist zone.
  SecurityAnalyzer(std::shared_ptr<Logger> logger, const DnsResolver& resolver,
                   std::string dnsbl_zone = std::string(kDefaultDNSBLZone));

  // The sender warnings, the link warnings (of the HTML body), the attachment warnings and the
  // sending-server warning, in this order. Never fails: what cannot be checked gives no
  // warning. Attachments with a non-empty file_path are read from disk.
  SecurityAnalysisResult AnalyzeMessage(const Context& ctx, const MessageDTO& message,
                                        const std::vector<AttachmentDTO>& attachments,
                                        std::string_view raw_headers) const;

 private:
  const std::shared_ptr<Logger> logger_;
  const AttachmentInspector attachments_;
  const SendingServerCheck sending_server_;
};

}  // namespace nimbra
