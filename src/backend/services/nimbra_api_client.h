// The one client of NimbraMail's online service. Client requests (/v1/client/) are signed with a
// key derived from the build's API secret per client id and per three-hour window; team requests
// (/v1/licensed/) carry the team's access token as a bearer token. HTTP outcomes become values or
// errors ("<operation> failed: <answer body>"); the AI usage figures of the last AI answer are
// kept. Neither the secret, a derived key nor a token ever reaches a log line or an error text.
// Thread safety: every method may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/dto/ai_dto.h"

namespace nimbra {

class Keychain;

// The text of an AI answer with status 429; passed up unchanged so that the page can offer the
// usage dialog.
inline const Sentinel ErrAIUsageLimit{"AI usage limit reached"};

struct NimbraAPIClientOptions {
  // Total time of one request: connecting, sending and reading the whole answer.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Seconds since the Unix epoch; the key window follows it. Empty: the system clock.
  std::function<int64_t()> unix_now{};
};

struct UpdateCheckResponse {
  bool update_available{false};
  std::string version{};
  std::string release_notes{};
  std::string release_notes_es{};
  bool mandatory{false};
  std::string download_url{};
  std::string sha256{};
  // Base64 of the maker's detached Ed25519 signature of the whole download.
  std::string signature{};
};

struct AIReplyHistoryItem {
  std::string role{};
  std::string content{};
};

struct AICardContent {
  std::string title{};
  std::string description{};
};

class NimbraAPIClient {
 public:
  // The pseudo-random key of the derivation is computed here from `api_secret` and `salt`.
  NimbraAPIClient(Keychain& keychain, std::string api_secret, std::string_view salt,
                  std::string base_url, std::shared_ptr<Logger> logger,
                  NimbraAPIClientOptions options = {});
  ~NimbraAPIClient();
  NimbraAPIClient(const NimbraAPIClient&) = delete;
  NimbraAPIClient& operator=(const NimbraAPIClient&) = delete;

  const std::string& BaseURL() const { return base_url_; }

  // AI (signed). Status 429 fails with ErrAIUsageLimit; another non-200 status with
  // "API returned status %d"; an undecodable answer with "unmarshal response: %w".
  Result<std::vector<std::string>> SuggestReplyOptions(const Context& ctx,
                                                       const std::string& subject,
                                                       const std::string& body_text);
  Result<std::string> SuggestReply(const Context& ctx, const std::string& subject,
                                   const std::string& body_text,
                                   const std::string& selected_option);
  Result<std::string> GenerateReply(const Context& ctx, const std::string& subject,
                                    const std::string& body_text, const std::string& instruction,
                                    const std::string& style,
                                    const std::vector<AIReplyHistoryItem>& history);
  Result<AICardContent> GenerateCardContent(const Context& ctx, const std::string& subject,
                                            const std::string& body_text);
  // The figures of the last AI answer that carried them; zeros and "" before.
  AIUsageInfo GetAIUsageInfo() const;

  // Signed; platform, arch and version go into the query as given.
  Result<UpdateCheckResponse> CheckForUpdates(const Context& ctx, std::string_view platform,
                                              std::string_view arch, std::string_view version);

  // Team requests. Each returns the answer body on one of its success statuses and otherwise
  // fails with its message and the body ("list boards failed: <body>").
  Result<std::string> ListTeamMembers(const Context& ctx, const std::string& token,
                                      const std::string& team_id);
  Result<std::string> AddTeamMember(const Context& ctx, const std::string& token,
                                    const std::string& team_id, const nlohmann::json& body);
  Status RemoveTeamMember(const Context& ctx, const std::string& token, const std::string& team_id,
                          int64_t member_id);
  Result<std::string> CreateTicketBoard(const Context& ctx, const std::string& token,
                                        const nlohmann::json& body);
  Result<std::string> ListTicketBoards(const Context& ctx, const std::string& token);
  Result<std::string> UpdateTicketBoard(const Context& ctx, const std::string& token,
                                        int64_t board_id, const nlohmann::json& body);
  Status DeleteTicketBoard(const Context& ctx, const std::string& token, int64_t board_id);
  Result<std::string> AddBoardMember(const Context& ctx, const std::string& token, int64_t board_id,
                                     const nlohmann::json& body);
  Status RemoveBoardMember(const Context& ctx, const std::string& token, int64_t board_id,
                           int64_t member_id);
  Result<std::string> ListBoardMembers(const Context& ctx, const std::string& token,
                                       int64_t board_id);
  Result<std::string> CreateSharedInbox(const Context& ctx, const std::string& token,
                                        int64_t board_id, const nlohmann::json& body);
  Result<std::string> ListSharedInboxes(const Context& ctx, const std::string& token,
                                        int64_t board_id);
  Result<std::string> UpdateSharedInbox(const Context& ctx, const std::string& token,
                                        int64_t inbox_id, const nlohmann::json& body);
  Status DeleteSharedInbox(const Context& ctx, const std::string& token, int64_t inbox_id);
  Result<std::string> GetSharedInboxConfigs(const Context& ctx, const std::string& token);
  // `query` is already URL-encoded; empty means no "?".
  Result<std::string> ListTickets(const Context& ctx, const std::string& token, int64_t board_id,
                                  const std::string& query);
  Result<std::string> CreateOutboundTicket(const Context& ctx, const std::string& token,
                                           int64_t board_id, const nlohmann::json& body);
  Result<std::string> GetTicketDetail(const Context& ctx, const std::string& token,
                                      int64_t ticket_id);
  Result<std::string> UpdateTicket(const Context& ctx, const std::string& token, int64_t ticket_id,
                                   const nlohmann::json& body);
  Result<std::string> ReplyToTicket(const Context& ctx, const std::string& token, int64_t ticket_id,
                                    const nlohmann::json& body);
  Result<std::string> AddTicketNote(const Context& ctx, const std::string& token, int64_t ticket_id,
                                    const nlohmann::json& body);
  Result<std::string> GetTicketMessages(const Context& ctx, const std::string& token,
                                        int64_t ticket_id, int offset, int limit);
  Status SendTicketHeartbeat(const Context& ctx, const std::string& token, int64_t ticket_id,
                             std::string_view activity);
  Result<std::string> GetTicketActivity(const Context& ctx, const std::string& token,
                                        int64_t ticket_id);
  Result<std::string> CreateTicketTag(const Context& ctx, const std::string& token,
                                      int64_t board_id, const nlohmann::json& body);
  Result<std::string> ListTicketTags(const Context& ctx, const std::string& token,
                                     int64_t board_id);
  Result<std::string> UpdateTicketTag(const Context& ctx, const std::string& token, int64_t tag_id,
                                      const nlohmann::json& body);
  Status DeleteTicketTag(const Context& ctx, const std::string& token, int64_t tag_id);
  Status AssignTicketTag(const Context& ctx, const std::string& token, int64_t ticket_id,
                         int64_t tag_id);
  Status RemoveTicketTag(const Context& ctx, const std::string& token, int64_t ticket_id,
                         int64_t tag_id);
  Result<std::string> IngestTicketEmail(const Context& ctx, const std::string& token,
                                        const nlohmann::json& body);
  Result<std::string> RegisterOutboundMessage(const Context& ctx, const std::string& token,
                                              int64_t ticket_id, const nlohmann::json& body);
  Status DeleteTicket(const Context& ctx, const std::string& token, int64_t ticket_id);
  Status RestoreTicket(const Context& ctx, const std::string& token, int64_t ticket_id);
  Result<std::string> BulkUpdateTickets(const Context& ctx, const std::string& token,
                                        const nlohmann::json& body);
  Result<std::string> BulkDeleteTickets(const Context& ctx, const std::string& token,
                                        const nlohmann::json& body);
  Result<std::string> BulkRestoreTickets(const Context& ctx, const std::string& token,
                                         const nlohmann::json& body);
  Result<std::string> GetTicketBoardCounts(const Context& ctx, const std::string& token,
                                           const std::vector<int64_t>& board_ids);

  // Opens the ticket's activity stream (no time limit) and hands every line to `on_line` until
  // the service ends it (no error), the context is cancelled or the connection fails. A status
  // other than 200 fails with "SSE stream returned status %d"; a failure to connect with
  // "SSE connect: %w".
  Status StreamTicketActivity(const Context& ctx, const std::string& token, int64_t ticket_id,
                              const std::function<void(std::string_view line)>& on_line);

 private:
  struct SignedResponse {
    long status{0};
    std::string body{};
    std::map<std::string, std::string> headers{};
  };
  struct TeamResponse {
    long status{0};
    std::string body{};
  };

  Result<std::string> GetClientID();
  Result<std::string> DeriveAPIKey(const std::string& client_id) const;
  Result<SignedResponse> DoHKDFRequest(const Context& ctx, std::string_view method,
                                       const std::string& path, const nlohmann::json* body);
  Result<TeamResponse> DoJWTRequest(const Context& ctx, std::string_view method,
                                    const std::string& path, const std::string& token,
                                    const nlohmann::json* body);
  // A team request whose answer counts when its status is one of `ok`; otherwise fails with
  // "<failure>: <body>".
  Result<std::string> TeamCall(const Context& ctx, std::string_view method, const std::string& path,
                               const std::string& token, const nlohmann::json* body,
                               std::initializer_list<long> ok, std::string_view failure);
  // Signed AI request: usage figures refreshed, 429 and other statuses turned into errors.
  Result<nlohmann::json> AICall(const Context& ctx, const std::string& path,
                                const nlohmann::json& body, std::string_view error_log);
  void UpdateAIUsageFromHeaders(const std::map<std::string, std::string>& headers);

  Keychain& keychain_;
  const std::string base_url_;
  const std::shared_ptr<Logger> logger_;
  const NimbraAPIClientOptions options_;
  std::vector<unsigned char> prk_;  // fixed after construction

  mutable std::shared_mutex usage_mu_;
  AIUsageInfo usage_;  // Guarded by usage_mu_.
};

}  // namespace nimbra
