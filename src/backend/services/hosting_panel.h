// Hosting-panel detection (cPanel or Plesk behind a password account's domain) and the cPanel
// mailbox import. Never fails for detection: any problem means "none".
// Thread safety: stateless; may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"

namespace nimbra {

class AccountService;
class ProviderDetector;

struct CpanelMailbox {
  std::string email{};
  std::string domain{};
};

// "cpanel", "plesk" or "none" from the page at the URL (GET, 5 seconds, at most two redirects,
// at most 64 KiB of the body whatever the status).
std::string ProbeURL(const Context& ctx, const std::string& url);

// "https://webmail.<domain>", then "https://<domain>:<port>"; the first answer other than "none".
std::string DetectHostingPanel(const Context& ctx, const std::string& domain,
                               int panel_port = 2083);

// Detects and stores the panel of one account: "none" for provider domains.
void RunHostingPanelDetection(const Context& ctx, AccountService& accounts,
                              const ProviderDetector& providers, int64_t account_id,
                              const std::string& email, Logger& logger);

// Every account whose panel is not known yet, one after the other with a pause after each.
void DetectPendingHostingPanels(const Context& ctx, AccountService& accounts,
                                const ProviderDetector& providers, Logger& logger);

// The host of a panel URL: white space trimmed, "https://" and "http://" removed, one trailing
// slash removed, a ":port" dropped.
std::string PanelHost(std::string url);

// The mailboxes of a cPanel account ("cpanel_connection_failed", "cpanel_auth_failed",
// "cPanel API error: <errors joined by "; ">").
Result<std::vector<CpanelMailbox>> FetchCpanelEmailAccounts(const Context& ctx,
                                                            const std::string& panel_url,
                                                            const std::string& user,
                                                            const std::string& password,
                                                            int panel_port = 2083);

}  // namespace nimbra
