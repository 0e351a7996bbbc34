/*
 * Detects whether a domain's web pages come from a cPanel or Plesk panel, and lists the mailboxes
 * of a cPanel account. ProbeURL feeds DetectHostingPanel, which feeds RunHostingPanelDetection,
 * which stores the result for one account. DetectPendingHostingPanels runs that over every pending
 * account one at a time. The import side turns a panel URL into a bare host with PanelHost, calls
 * the cPanel JSON endpoint with basic authentication, and maps the status and envelope to
 * mailboxes or error texts. All network work goes through HttpGet, and nothing is kept between
 * calls.
 */
#include "backend/services/hosting_panel.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend/core/ascii.h"
#include "backend/services/account_service.h"
#include "backend/services/http_request.h"
#include "backend/services/provider_detection.h"

namespace nimbra {

std::string ProbeURL(const Context& ctx, const std::string& url) {
  // Truncation means an oversized page still gives its first 64 KiB to scan instead of an error.
  GetOptions options{.limit = std::chrono::seconds(5),
                     .max_body = 64 * 1024,
                     .truncate = true,
                     .max_redirects = 2,
                     .verify_certificate = false};
  auto reply = HttpGet(ctx, url, options);
  // A transport failure, a timeout or the context's end reads as no panel; a reply of any status
  // is scanned.
  if (!reply) return "none";
  const std::string text = AsciiLowercase(reply->body);
  // This is a plain substring match on the lower-cased page, and "cpanel" is tested first, so a
  // page naming both products counts as cPanel.
  if (text.find("cpanel") != std::string::npos) return "cpanel";
  if (text.find("plesk") != std::string::npos) return "plesk";
  return "none";
}

std::string DetectHostingPanel(const Context& ctx, const std::string& domain, int panel_port) {
  // The domain's own panel port is tried only when the webmail host gives "none", so each domain
  // costs at most two requests.
  std::string panel = ProbeURL(ctx, "https://webmail." + domain);
  if (panel != "none") return panel;
  return ProbeURL(ctx, fmt::format("https://{}:{}", domain, panel_port));
}

void RunHostingPanelDetection(const Context& ctx, AccountService& accounts,
                              const ProviderDetector& providers, int64_t account_id,
                              const std::string& email, Logger& logger) {
  const std::string domain = EmailDomain(email);
  // An address without a domain stores nothing for the account.
  if (domain.empty()) return;
  // Provider domains skip the network entirely; the port used is the header's default.
  const std::string panel =
      providers.Detect(ctx, email) ? std::string("none") : DetectHostingPanel(ctx, domain);
  // A failed store is only logged, so the caller's loop carries on with the next account.
  if (auto set = accounts.SetHostingPanel(ctx, account_id, panel); !set) {
    logger.Warn("failed to set hosting panel", {{"accountID", account_id}, {"error", set.error()}});
  }
}

void DetectPendingHostingPanels(const Context& ctx, AccountService& accounts,
                                const ProviderDetector& providers, Logger& logger) {
  auto pending = accounts.ListPendingHostingPanelDetection(ctx);
  if (!pending) {
    logger.Error("failed to list accounts for hosting panel detection",
                 {{"error", pending.error()}});
    return;
  }
  // Returning here skips both progress log lines when nothing is pending.
  if (pending->empty()) return;
  logger.Info("starting hosting panel detection", {{"pending", pending->size()}});
  for (const auto& account : *pending) {
    // This is checked before each account, so a cancelled context starts no further probes; a
    // false result from the pause after each account, the last included, also ends the loop.
    if (ctx.Done()) break;
    RunHostingPanelDetection(ctx, accounts, providers, account.id, account.email_address, logger);
    if (!SleepFor(ctx, std::chrono::milliseconds(500))) break;
  }
  // This is logged on every path past the empty check, including after an early break.
  logger.Info("hosting panel detection completed");
}

std::string PanelHost(std::string url) {
  std::string_view text = AsciiTrim(url);
  if (text.starts_with("https://")) text.remove_prefix(8);
  if (text.starts_with("http://")) text.remove_prefix(7);
  if (text.ends_with('/')) text.remove_suffix(1);
  // Requiring colon > 0 leaves a text that starts with its only colon unchanged.
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos && colon > 0)
    text = text.substr(0, colon);
  return std::string(text);
}

Result<std::vector<CpanelMailbox>> FetchCpanelEmailAccounts(const Context& ctx,
                                                            const std::string& panel_url,
                                                            const std::string& user,
                                                            const std::string& password,
                                                            int panel_port) {
  const std::string host = PanelHost(panel_url);
  // A host that still holds a path, query, fragment, user part or space would change the request
  // URL, so it is refused before any request.
  if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos)
    return Fail("failed to create request: invalid panel host");
  GetOptions options{.limit = std::chrono::seconds(10),
                     .max_body = 1 << 20,
                     .basic_user = user,
                     .basic_password = password};
  auto reply =
      HttpGet(ctx, fmt::format("https://{}:{}/execute/Email/list_pops", host, panel_port), options);
  if (!reply) return Fail("cpanel_connection_failed");
  // 401 and 403 mean the panel refused the credentials; any other non-200 status counts as no
  // connection.
  if (reply->status == 401 || reply->status == 403) return Fail("cpanel_auth_failed");
  if (reply->status != 200) return Fail("cpanel_connection_failed");
  // The parse does not throw: bad JSON gives a discarded value, which is not an object and so
  // fails the next check.
  nlohmann::json envelope = nlohmann::json::parse(reply->body, nullptr, false);
  if (!envelope.is_object()) return Fail("cpanel_connection_failed");
  auto status = envelope.find("status");
  // Only a numeric status equal to 1 counts as success; anything else falls through to the error
  // list.
  if (status != envelope.end() && status->is_number() && status->get<double>() == 1) {
    std::vector<CpanelMailbox> out;
    auto data = envelope.find("data");
    // A successful envelope without a data array gives an empty mailbox list, not an error.
    if (data == envelope.end() || !data->is_array()) return out;
    for (const auto& item : *data) {
      if (!item.is_object()) continue;
      auto text = [&](const char* key) {
        auto it = item.find(key);
        return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      // Entries without a string email are skipped; a missing domain becomes empty.
      if (std::string email = text("email"); !email.empty())
        out.push_back({std::move(email), text("domain")});
    }
    return out;
  }
  std::string errors;
  // Non-string entries are dropped, so errors ["a", 5, "b"] give "cPanel API error: a; b".
  if (auto list = envelope.find("errors"); list != envelope.end() && list->is_array()) {
    for (const auto& e : *list) {
      if (!e.is_string()) continue;
      if (!errors.empty()) errors += "; ";
      errors += e.get<std::string>();
    }
  }
  return Fail("cPanel API error: " + (errors.empty() ? std::string("unknown error") : errors));
}

}  // namespace nimbra
