/*
 * Gathers security warnings for one message in a fixed order: sender checks, links collected from
 * the HTML body, attachments, and at most one sending-server warning derived from the raw headers.
 * The highest severity name is then computed over the whole list.
 */
#include "backend/services/security_analyzer.h"

#include "backend/services/security_link_checks.h"
#include "backend/services/security_sender_checks.h"

namespace nimbra {

SecurityAnalyzer::SecurityAnalyzer(std::shared_ptr<Logger> logger, const DnsResolver& resolver,
                                   std::string dnsbl_zone)
    : logger_(std::move(logger)),
      attachments_(logger_),
      sending_server_(resolver, std::move(dnsbl_zone)) {}

SecurityAnalysisResult SecurityAnalyzer::AnalyzeMessage(
    const Context& ctx, const MessageDTO& message, const std::vector<AttachmentDTO>& attachments,
    std::string_view raw_headers) const {
  SecurityAnalysisResult result{.message_id = message.id, .warnings = {}, .max_severity = {}};
  auto append = [&](std::vector<SecurityWarning> more) {
    for (SecurityWarning& w : more) result.warnings.push_back(std::move(w));
  };
  append(CheckSender(message));
  append(CheckLinks(CollectLinks(message.body_html)));
  append(attachments_.AnalyzeAttachments(attachments));
  if (auto server = sending_server_.AnalyzeEmailAuth(ctx, message, raw_headers))
    result.warnings.push_back(std::move(*server));
  // Computed last, so it covers every appended warning.
  result.max_severity = MaxSeverityName(result.warnings);
  return result;
}

}  // namespace nimbra
