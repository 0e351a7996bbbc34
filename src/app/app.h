// The facade the user interface talks to. App owns every repository, service and background
// manager for the life of the process, builds and wires them in its start hook and stops them in
// its stop hook; every bound method is an ordinary member function that checks its component,
// hands the call on with the application's cancellation context and returns the answer.
// Methods whose component is missing answer its group's error: ErrServiceNotInitialized,
// ErrTicketsNotAvailable or ErrAutostartNotInitialized.
// Thread safety: bound methods may run on any thread at once. Components are written only by
// ServiceStartup, which the host calls once before it serves calls; the setters may run anytime.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/desktop_host.h"
#include "app/method_table.h"
#include "backend/config/window_state.h"
#include "backend/core/context.h"
#include "backend/core/logging.h"
#include "backend/core/result.h"
#include "backend/core/safe_task.h"
#include "backend/core/time_format.h"
#include "backend/dto/account_dto.h"
#include "backend/dto/ai_dto.h"
#include "backend/dto/calendar_dto.h"
#include "backend/dto/compose_dto.h"
#include "backend/dto/filter_dto.h"
#include "backend/dto/folder_dto.h"
#include "backend/dto/message_access_dto.h"
#include "backend/dto/message_dto.h"
#include "backend/dto/organise_dto.h"
#include "backend/dto/pending_dtos.h"
#include "backend/dto/planner_dto.h"
#include "backend/dto/search_dto.h"
#include "backend/dto/security_dto.h"
#include "backend/dto/sync_progress_dto.h"
#include "backend/dto/ticket_dto.h"
#include "backend/dto/upkeep_dto.h"
#include "backend/platform/autostart.h"
#include "backend/version/version.h"

namespace nimbra {

class AIAssistant;
class AccountConnectionPolicy;
class AccountRepository;
class AccountService;
class AccountSettingsService;
class AccountSettingsRepository;
class AppSettingsRepository;
class AttachmentGC;
class AttachmentRepository;
class AttachmentStore;
class AutoDeleteManager;
class AutoSyncManager;
class BoardColumnRepository;
class BoardRepository;
class CalendarRepository;
class CalendarService;
class CardArchiveManager;
class CardLabelRepository;
class CardRepository;
class ChecklistRepository;
class BodyPrefetcher;
class CategoryFilterRepository;
class ConnectionService;
class DnsResolver;
class BridgeEventEmitter;
class Database;
class FilterRuleRepository;
class FilterService;
class FollowUpManager;
class FolderRepository;
class InboxSplitRepository;
class InboxSplitService;
class Keychain;
class MailClientFactory;
class MessageAccessService;
class MessageActionService;
class MessageClassifier;
class MessageRepository;
class NimbraAPIClient;
class OAuthService;
class NotificationManager;
class ReminderNotifier;
class UpdateManager;
class NotificationService;
class PendingChangeRepository;
class PendingChangeService;
class EventReminderManager;
class EventRepository;
class PlannerService;
class ProviderDetector;
class RecurringTaskManager;
class RecurringTaskRepository;
class RetentionRepository;
class ScheduledSendManager;
class SecurityAnalyzer;
class SendService;
class SenderOverrideRepository;
class SMTPSenderFactory;
class SenderCleanupService;
class SnoozeManager;
class SyncService;
class TeamTokenSource;
class TicketActivityStream;
class TicketHeartbeatManager;
class TicketService;

inline const Sentinel ErrServiceNotInitialized{"service not initialized"};
inline const Sentinel ErrTicketsNotAvailable{"tickets not available"};
inline const Sentinel ErrAutostartNotInitialized{"autostart service not initialized"};

struct StartupOptions {
  // False for a one-shot `nimbramail call`: the back end answers and no background work starts.
  bool start_background_managers = true;
  // Where the data lives; empty means the application-data directory.
  std::filesystem::path data_dir{};
  // The database file; empty means data_dir / "nimbramail.db".
  std::filesystem::path database_path{};
  // The credential store; null means the operating system's. Tests hand in their own so that
  // they neither need nor touch the user's keyring.
  std::shared_ptr<Keychain> keychain{};
  // The clock of the snooze, follow-up, automatic-deletion and planner workers; empty means the
  // system clock. Tests move it to make reminders and retention periods pass without waiting.
  std::function<Timestamp()> clock{};
  // Where the autostart entry goes and whether this is a development build (no autostart then);
  // tests point it at a temporary directory.
  AutostartOptions autostart{.development = IsDevelopmentBuild()};
  // The DNS servers of every look-up as c-ares server text ("127.0.0.1:5353"); empty means the
  // system's. Tests point it at the suite's DNS server.
  std::string dns_servers{};
  // The online service's API secret and base URL; empty means the build's settings (and the
  // environment). Tests point the program at their own service without touching the environment.
  std::string service_api_secret{};
  std::string service_base_url{};
  // The update-signing public key (PEM); empty means the build's setting (and the environment).
  std::string update_public_key{};
};

class App {
 public:
  // notifier may be null (no desktop notifications on this system). data_dir is where the
  // window geometry is saved; empty when it could not be determined (geometry is then not saved).
  App(std::shared_ptr<Logger> logger, WindowState state, std::string data_dir,
      std::shared_ptr<NotificationService> notifier = nullptr);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Opens and migrates the database, builds every component in its fixed order and starts the
  // background managers with ctx. Fails with "get data dir: %w" or "database init: %w"; the
  // program cannot run then. REQUIRES: called once, before ServiceShutdown.
  Status ServiceStartup(const Context& ctx, const StartupOptions& options = {});
  // Stops the components in their fixed order and closes the database last. Never fails.
  void ServiceShutdown();

  // Every bound method by name, for the loopback server and `nimbramail call`.
  const MethodTable& Methods() const { return methods_; }

  // Host wiring. The objects must outlive App or be replaced first.
  void SetApp(DesktopApplication* app);
  void SetWindow(DesktopWindow* window);
  void SetNotifier(std::shared_ptr<NotificationService> notifier);
  void SetWindowState(WindowState state, std::string data_dir);

  // Shell (bound_shell.cpp). None of these can fail.
  std::string Greet(const std::string& name);
  nlohmann::json SmokeTest();
  bool IsQuitting() const;
  // Marks the program as quitting, so that the next window close really closes, and ends it.
  void QuitApp();
  // Shows, maximises and focuses the window; nothing without a window.
  void ShowWindow();
  // Saves the window's geometry; nothing without a window or a data directory.
  void SaveWindowGeometry();
  std::string GetAppVersion() const;
  Result<UpdateInfoDTO> CheckForUpdate();
  Status ApplyUpdate();
  void DismissUpdate(const std::string& version);

  // General settings and autostart (bound_settings.cpp).
  Result<bool> GetAutostartEnabled();
  Result<GeneralSettingsDTO> GetGeneralSettings();
  Result<bool> HasShownAutostartPrompt();
  Status SetAutostartEnabled(bool enabled);
  Status SetAutostartPromptShown();
  Status UpdateGeneralSettings(const GeneralSettingsDTO& request);

  // Accounts, connection tests and OAuth (bound_accounts.cpp).
  Result<AccountDTO> AddAccount(const CreateAccountRequest& request);
  Status DeleteAccount(int64_t account_id);
  Result<AccountDTO> GetAccount(int64_t account_id);
  Result<std::map<std::string, std::string>> GetAccountSettings(int64_t account_id);
  Result<std::vector<AccountDTO>> ListAccounts();
  Result<AccountDTO> UpdateAccount(int64_t account_id, const UpdateAccountRequest& request);
  Status UpdateAccountSettings(int64_t account_id,
                               const std::map<std::string, std::string>& settings);
  Result<ProviderDetectionResult> DetectEmailProvider(const std::string& email);
  Result<std::vector<CpanelEmailAccountDTO>> FetchCpanelEmailAccounts(
      const FetchCpanelAccountsRequest& request);
  Result<ConnectionTestResult> TestAccountConnection(int64_t account_id);
  Result<ConnectionTestResult> TestConnection(const ConnectionTestRequest& request);
  Result<std::string> GetOAuthAccessToken(const std::string& email);
  Result<OAuthFlowResult> ReauthorizeOAuth(int64_t account_id);
  Result<OAuthFlowResult> StartOAuthFlow(const std::string& provider);
  Status StoreOAuthTokens(const std::string& email, const std::string& token_json);
  Result<std::string> WaitForOAuthCallback(const std::string& state);

  // Sync runs and folders (bound_sync.cpp).
  Result<FolderDTO> GetFolder(int64_t folder_id);
  Result<SyncProgressEvent> GetSyncStatus(int64_t account_id);
  Result<std::vector<FolderDTO>> ListFolders(int64_t account_id);
  Result<std::vector<FolderDTO>> RefreshFolderList(int64_t account_id);
  Status SetFolderVisible(int64_t folder_id, bool visible);
  Status StopSync(int64_t account_id);
  Status SyncAccount(int64_t account_id);
  Status SyncAllAccounts();
  Status UpdateFolderType(int64_t folder_id, const std::string& folder_type);

  // Message access, actions, clean-up, prefetch, attachments and search (bound_messages.cpp).
  Result<std::vector<AddressDTO>> SearchAddresses(const std::string& query, int limit);
  Result<SearchResponse> SearchMessages(const SearchRequest& request);
  Result<MessageDTO> FetchMessageBody(int64_t message_id);
  Result<BulkCountResult> GetBulkCount(int64_t folder_id);
  Result<BulkCountResult> GetBulkCountByFolderType(const std::string& folder_type);
  Result<MessageDTO> GetMessage(int64_t message_id);
  Result<std::string> GetMessageHTMLWithCID(int64_t message_id);
  Result<std::string> GetMessageRawHeaders(int64_t message_id);
  Result<MessageStatsResult> GetMessageStats(int64_t message_id);
  Result<std::vector<UnifiedFolderCount>> GetUnifiedFolderCounts();
  Result<std::vector<AttachmentDTO>> ListAttachments(int64_t message_id);
  Result<MessageListResponse> ListMessages(const MessageListRequest& request);
  Result<MessageListResponse> ListUnifiedMessages(const UnifiedMessageListRequest& request);
  Status EmptySpam(int64_t folder_id);
  Status EmptyTrash(int64_t folder_id);
  Status EmptyUnifiedSpam();
  Status EmptyUnifiedTrash();
  Status MarkFolderAsRead(int64_t folder_id);
  Status MarkFolderSplitAsRead(int64_t folder_id, int64_t split_id);
  Status MarkUnifiedFolderAsRead(const std::string& folder_type);
  Status MarkUnifiedSplitAsRead(int64_t id);
  Status MoveToFolder(int64_t message_id, int64_t folder_id);
  Status MoveToInbox(int64_t message_id);
  Status MoveToSpam(int64_t message_id);
  Status MoveToTrash(int64_t message_id);
  Status UpdateMessageFlags(int64_t message_id, const UpdateFlagsRequest& request);
  Result<CleanupResultDTO> CleanupBySender(int64_t message_id);
  Result<CleanupResultDTO> CleanupBySenderAndSubject(int64_t message_id);
  Result<CleanupResultDTO> CleanupSelectedGroups(const CleanupSelectedRequest& request);
  Result<SimilarMessagesResult> FindSimilarMessages(int64_t message_id);
  Result<SenderCleanupInfoDTO> GetSenderCleanupInfo(int64_t message_id);
  Result<std::vector<SenderSubjectGroupDTO>> GetSenderMessageGroups(int64_t message_id);
  Result<std::vector<int64_t>> MoveToTrashBatch(const std::vector<int64_t>& message_ids);
  Status PrefetchMessageBodies(const std::vector<int64_t>& message_ids);
  Result<std::string> DownloadAttachment(int64_t id);
  Result<std::string> GetAttachmentContent(int64_t id);
  Status OpenAttachment(int64_t id);
  // The bytes and name of an attachment for the loopback server's browser download.
  Result<MethodTable::Download> AttachmentDownload(int64_t id);

  // Sender overrides, inbox splits and filter rules (bound_filters.cpp).
  Result<std::vector<SenderOverrideDTO>> ListSenderOverrides();
  Status RemoveSenderOverride(const std::string& value, const std::string& override_type);
  Status SetSenderOverride(const SetSenderOverrideRequest& request);
  Status AddFilterToCategory(const AddFilterToCategoryRequest& request);
  Status AddFilterToSplit(const AddFilterToSplitRequest& request);
  Result<InboxSplitDTO> CreateInboxSplit(const CreateInboxSplitRequest& request);
  Status DeleteInboxSplit(int64_t id);
  Result<std::vector<SplitTabCountDTO>> GetSplitTabCounts(int64_t folder_id);
  Result<std::vector<SplitTabCountDTO>> GetSplitTabCountsByFolderType(
      const std::string& folder_type);
  Result<std::vector<InboxSplitDTO>> ListInboxSplits();
  Status RemoveFilterFromSplit(int64_t split_id, int index);
  Status ReorderInboxSplits(const ReorderSplitsRequest& request);
  Result<InboxSplitDTO> UpdateInboxSplit(int64_t id, const UpdateSplitInfoRequest& request);
  Result<ApplyFilterResult> ApplyFilterToExisting(int64_t id);
  Result<FilterRuleDTO> CreateFilterRule(const CreateFilterRuleRequest& request);
  Status DeleteFilterRule(int64_t id);
  Result<FilterRuleDTO> GetFilterRule(int64_t id);
  Result<std::vector<FilterRuleDTO>> ListFilterRules(int64_t account_id);
  Result<CreateFilterRuleRequest> PrePopulateFilterFromMessage(int64_t message_id);
  Result<CreateFilterRuleRequest> PrePopulateFilterFromSearch(const std::string& query,
                                                              int64_t account_id);
  Result<FilterPreviewResult> PreviewFilterMatches(const FilterPreviewRequest& request);
  Status ReorderFilterRules(const ReorderFilterRulesRequest& request);
  Status ToggleFilterRule(int64_t rule_id, bool enabled);
  Result<FilterRuleDTO> UpdateFilterRule(int64_t id, const UpdateFilterRuleRequest& request);

  // Snooze and follow-up reminders (bound_snooze.cpp).
  Status ClearFollowUpReminder(int64_t message_id);
  Result<int> CountFollowUpMessages();
  Result<int> CountOverdueFollowUps();
  Result<int> CountSnoozedMessages();
  Status DismissFollowUp(int64_t message_id);
  Result<MessageListResponse> ListFollowUpMessages(int limit, int offset);
  Result<MessageListResponse> ListSnoozedMessages(int limit, int offset);
  Status SetFollowUpReminder(const SetFollowUpRequest& request);
  Status SetFollowUpReminders(const SetFollowUpsRequest& request);
  Status SnoozeMessage(const SnoozeMessageRequest& request);
  Status SnoozeMessages(const SnoozeMessagesRequest& request);
  Status UnsnoozeMessage(int64_t message_id);

  // Reply preparation, sending, drafts and scheduled send (bound_compose.cpp).
  Result<PrepareComposeResult> PrepareCompose(const PrepareComposeRequest& request);
  Status CancelScheduledSend(int64_t message_id);
  Result<int> CountScheduledMessages();
  Status DeleteDraft(int64_t id);
  Result<DraftDTO> GetDraft(int64_t id);
  Result<int> GetPendingScheduledCount();
  Result<std::vector<MessageListItemDTO>> ListDrafts(int64_t account_id);
  Result<MessageListResponse> ListScheduledMessages(int limit, int offset);
  Result<std::vector<std::string>> PickFiles();
  Result<ScheduleSendResult> RescheduleMessage(const RescheduleRequest& request);
  Result<DraftDTO> SaveDraft(const SaveDraftRequest& request);
  Result<ScheduleSendResult> ScheduleSendMessage(const ScheduleSendRequest& request);
  Result<SendMessageResult> SendDraft(int64_t id);
  Result<SendMessageResult> SendMessage(const SendMessageRequest& request);

  // Security analysis (bound_security.cpp).
  Result<SecurityAnalysisResult> AnalyzeMessageSecurity(int64_t message_id);

  // Calendars, events and iCalendar (bound_calendar.cpp).
  Result<CalendarDTO> CreateCalendar(const CreateCalendarRequest& request);
  Result<EventDTO> CreateEvent(const CreateEventRequest& request);
  Status DeleteCalendar(int64_t id);
  Status DeleteEvent(int64_t id);
  Result<EventDTO> GetEvent(int64_t id);
  Result<std::vector<CalendarDTO>> ListCalendars();
  Result<std::vector<EventDTO>> ListEventsInRange(const EventRangeRequest& request);
  Result<EventDTO> MoveEvent(const MoveEventRequest& request);
  Result<CalendarDTO> UpdateCalendar(int64_t id, const UpdateCalendarRequest& request);
  Result<EventDTO> UpdateEvent(int64_t id, const UpdateEventRequest& request);
  Result<EventDTO> UpdateSingleInstance(int64_t id, const UpdateEventRequest& request);
  Result<std::string> ExportEventICS(int64_t id);
  Status ExportEventToFile(int64_t id);
  Result<std::vector<EventDTO>> ImportICS(const ICSImportRequest& request);
  Result<std::vector<EventDTO>> ImportICSFromFile(int64_t id);
  Result<ICSParseResult> ParseICS(const std::string& ics_text);
  Result<ICSParseResult> ProcessInvitation(int64_t message_id, const std::string& ics_text,
                                           int64_t account_id);
  Status RespondToInvitation(const RSVPRequest& request);

  // Planner boards, cards, templates and recurring tasks (bound_planner.cpp).
  Result<BoardDTO> ArchiveBoard(int64_t id);
  Result<int> ArchiveCompletedCards(int64_t id);
  Status AssignCardLabel(const LabelAssignmentRequest& request);
  Result<BoardDTO> CreateBoard(const CreateBoardRequest& request);
  Result<ColumnDTO> CreateBoardColumn(const CreateColumnRequest& request);
  Result<CardDTO> CreateCard(const CreateCardRequest& request);
  Result<LabelDTO> CreateCardLabel(const CreateLabelRequest& request);
  Result<ChecklistDTO> CreateChecklist(const CreateChecklistRequest& request);
  Result<ChecklistItemDTO> CreateChecklistItem(const CreateChecklistItemRequest& request);
  Status DeleteBoard(int64_t id);
  Status DeleteBoardColumn(int64_t id);
  Status DeleteCard(int64_t id);
  Status DeleteCardLabel(int64_t id);
  Status DeleteChecklist(int64_t id);
  Status DeleteChecklistItem(int64_t id);
  Result<std::vector<CardDTO>> FilterCards(const CardFilterRequest& request);
  Result<BoardDTO> GetBoard(int64_t id);
  Result<BoardStatsDTO> GetBoardStats(int64_t id);
  Result<CardDTO> GetCard(int64_t id);
  Result<CardDTO> GetCardByMessageID(int64_t message_id);
  Result<PlannerSettingsDTO> GetPlannerSettings();
  Result<std::vector<CardDTO>> ListArchivedCards(int64_t id);
  Result<std::vector<BoardDTO>> ListBoards();
  Result<CardDTO> MoveCard(const MoveCardRequest& request);
  Status RemoveCardLabel(const LabelAssignmentRequest& request);
  Status ReorderBoardColumns(const ReorderColumnsRequest& request);
  Status ReorderBoards(const ReorderBoardsRequest& request);
  Result<BoardDTO> RestoreBoard(int64_t id);
  Status RestoreCard(int64_t id);
  Status ToggleChecklistItem(int64_t item_id, bool checked);
  Result<BoardDTO> UpdateBoard(int64_t id, const UpdateBoardRequest& request);
  Result<ColumnDTO> UpdateBoardColumn(int64_t id, const UpdateColumnRequest& request);
  Result<CardDTO> UpdateCard(int64_t id, const UpdateCardRequest& request);
  Result<LabelDTO> UpdateCardLabel(int64_t id, const UpdateLabelRequest& request);
  Status UpdatePlannerSettings(const PlannerSettingsDTO& request);
  Result<BoardDTO> CreateBoardFromTemplate(const CreateBoardFromTemplateRequest& request);
  Result<CardDTO> CreateEmailCard(const CreateEmailCardRequest& request);
  std::vector<BoardTemplate> ListBoardTemplates() const;
  Result<RecurringTaskDTO> CreateRecurringTask(const CreateRecurringTaskRequest& request);
  Status DeleteRecurringTask(int64_t id);
  Result<std::vector<RecurringTaskDTO>> ListRecurringTasks(int64_t id);
  Status ToggleRecurringTask(int64_t task_id, bool active);
  Result<RecurringTaskDTO> UpdateRecurringTask(int64_t id,
                                               const UpdateRecurringTaskRequest& request);

  // Team tickets, shared inboxes and ticket presence (bound_tickets.cpp).
  Result<nlohmann::json> AddBoardMember(const AddBoardMemberRequest& request);
  Result<TeamMemberDTO> AddTeamMember(const AddTeamMemberRequest& request);
  Result<TicketMessageDTO> AddTicketNote(const TicketNoteRequest& request);
  Status AssignTicketTag(const std::string& team_id, int64_t ticket_id, int64_t tag_id);
  Result<int> BulkDeleteTickets(const BulkTicketIDsRequest& request);
  Result<int> BulkRestoreTickets(const BulkTicketIDsRequest& request);
  Result<int> BulkUpdateTickets(const BulkUpdateTicketsRequest& request);
  Result<TicketDTO> CreateOutboundTicket(const CreateOutboundTicketRequest& request);
  Result<SharedInboxDTO> CreateSharedInbox(const CreateSharedInboxRequest& request);
  Result<TicketBoardDTO> CreateTicketBoard(const CreateTicketBoardRequest& request);
  Result<TicketTagDTO> CreateTicketTag(const CreateTagRequest& request);
  Status DeleteSharedInbox(const std::string& team_id, int64_t inbox_id);
  Status DeleteTicket(const std::string& team_id, int64_t ticket_id);
  Status DeleteTicketBoard(const std::string& team_id, int64_t board_id);
  Status DeleteTicketTag(const std::string& team_id, int64_t tag_id);
  Result<std::vector<TicketActivityDTO>> GetTicketActivity(const std::string& team_id,
                                                           int64_t ticket_id);
  Result<BoardCountsDTO> GetTicketBoardCounts();
  Result<TicketDetailDTO> GetTicketDetail(const std::string& team_id, int64_t ticket_id);
  Result<std::vector<TicketMessageDTO>> GetTicketMessages(const std::string& team_id,
                                                          int64_t ticket_id, int offset, int limit);
  Result<std::vector<TeamBoardsDTO>> ListAllTicketBoards();
  Result<nlohmann::json> ListBoardMembers(const std::string& team_id, int64_t board_id);
  Result<std::vector<SharedInboxDTO>> ListSharedInboxes(const std::string& team_id,
                                                        int64_t board_id);
  Result<std::vector<TeamMemberDTO>> ListTeamMembers(const std::string& team_id);
  Result<std::vector<TicketTagDTO>> ListTicketTags(const std::string& team_id, int64_t board_id);
  Result<TicketListResponse> ListTickets(const TicketListRequest& request);
  Status RemoveBoardMember(const std::string& team_id, int64_t board_id, int64_t member_id);
  Status RemoveTeamMember(const std::string& team_id, int64_t member_id);
  Status RemoveTicketTag(const std::string& team_id, int64_t ticket_id, int64_t tag_id);
  Result<TicketMessageDTO> ReplyToTicket(const TicketReplyRequest& request);
  Status RestoreTicket(const std::string& team_id, int64_t ticket_id);
  Result<ConnectionTestResult> TestSharedInboxConnection(const ConnectionTestRequest& request);
  Result<TicketDTO> UpdateTicket(const UpdateTicketRequest& request);
  Result<TicketBoardDTO> UpdateTicketBoard(const UpdateTicketBoardRequest& request);
  Status ManualSyncTickets();
  Result<TicketDTO> SendOutboundTicket(const CreateOutboundWithSMTPRequest& request);
  Result<TicketMessageDTO> SendTicketReply(const TicketReplyWithSMTPRequest& request);
  Status TriggerTicketReconcile();
  void StartComposingTicket(const std::string& team_id, int64_t ticket_id);
  void StartViewingTicket(const std::string& team_id, int64_t ticket_id);
  void StopComposingTicket(const std::string& team_id, int64_t ticket_id);
  void StopViewingTicket();

  // AI writing assistance (bound_ai.cpp).
  Result<AICardContentResult> GenerateAICardContent(int64_t message_id);
  Result<GenerateAIReplyResponse> GenerateAIReply(const GenerateAIReplyRequest& request);
  Result<AIUsageInfo> GetAIUsageInfo();
  Result<SuggestReplyResponse> SuggestReply(const SuggestReplyRequest& request);
  Result<SuggestReplyOptionsResponse> SuggestReplyOptions(
      const SuggestReplyOptionsRequest& request);

  // The application's cancellation context (never cancelled before start-up).
  Context AppContext() const;

 private:
  void RegisterMethods();
  // Starts hosting-panel detection of a new password account in the background.
  void StartHostingPanelDetection(int64_t account_id, const std::string& email);
  Status OpenDatabase(const std::filesystem::path& path);
  // The desktop's notifications (the host's notifier, else the desktop's, else the page's) with
  // their click handler, and the autostart entry (app_desktop.cpp).
  void StartDesktopIntegration(const StartupOptions& options);
  void StopDesktopIntegration();
  // Event reminders shown through whichever notification service start-up settles on.
  std::unique_ptr<ReminderNotifier> MakeReminderNotifier();

  // Fixed at construction.
  const std::shared_ptr<Logger> logger_;
  const std::unique_ptr<BridgeEventEmitter> emitter_;
  MethodTable methods_;

  std::atomic<DesktopApplication*> app_{nullptr};
  std::atomic<DesktopWindow*> window_{nullptr};
  // Written by QuitApp (and the tray), read by the window-closing hook on another thread.
  std::atomic<bool> quitting_{false};

  mutable std::mutex mu_;
  // Guarded by mu_.
  Context ctx_;
  // The background managers' context while they run (hosting-panel detection of new accounts
  // runs under it); empty optional without background managers.
  std::optional<Context> managers_ctx_;
  WindowState window_state_;
  std::string data_dir_;
  std::shared_ptr<NotificationService> notifier_;

  // Built by ServiceStartup; read-only afterwards. The database comes first so that it is
  // destroyed last.
  std::unique_ptr<Database> db_;
  std::unique_ptr<AccountRepository> account_repo_;
  std::unique_ptr<FolderRepository> folder_repo_;
  std::unique_ptr<MessageRepository> message_repo_;
  std::unique_ptr<AttachmentRepository> attachment_repo_;
  std::shared_ptr<Keychain> keychain_;
  std::unique_ptr<MailClientFactory> mail_client_factory_;
  std::unique_ptr<SMTPSenderFactory> smtp_sender_factory_;
  std::unique_ptr<MessageClassifier> classifier_;
  std::unique_ptr<AccountSettingsRepository> account_settings_repo_;
  std::unique_ptr<AccountConnectionPolicy> connection_policy_;
  std::unique_ptr<ConnectionService> connection_service_;
  std::unique_ptr<DnsResolver> dns_resolver_;
  std::unique_ptr<ProviderDetector> provider_detector_;
  std::unique_ptr<FilterRuleRepository> filter_rule_repo_;
  std::unique_ptr<OAuthService> oauth_service_;
  std::unique_ptr<AccountService> account_service_;
  std::unique_ptr<FilterService> filter_service_;
  std::unique_ptr<InboxSplitRepository> inbox_split_repo_;
  std::unique_ptr<SenderOverrideRepository> sender_override_repo_;
  std::unique_ptr<CategoryFilterRepository> category_filter_repo_;
  std::unique_ptr<AppSettingsRepository> app_settings_repo_;
  std::unique_ptr<InboxSplitService> inbox_split_service_;
  // Before the sync service, which replays them, so that they outlive it.
  std::unique_ptr<PendingChangeRepository> pending_change_repo_;
  std::unique_ptr<PendingChangeService> pending_changes_;
  std::unique_ptr<SyncService> sync_service_;
  std::unique_ptr<AttachmentStore> attachment_store_;
  std::unique_ptr<MessageAccessService> message_access_;
  std::unique_ptr<MessageActionService> message_actions_;
  std::unique_ptr<SendService> send_service_;
  std::unique_ptr<AccountSettingsService> account_settings_service_;
  std::unique_ptr<SenderCleanupService> sender_cleanup_;
  std::unique_ptr<SecurityAnalyzer> security_analyzer_;
  std::unique_ptr<BoardRepository> board_repo_;
  std::unique_ptr<BoardColumnRepository> board_column_repo_;
  std::unique_ptr<CardRepository> card_repo_;
  std::unique_ptr<CardLabelRepository> card_label_repo_;
  std::unique_ptr<ChecklistRepository> checklist_repo_;
  std::unique_ptr<RecurringTaskRepository> recurring_task_repo_;
  std::unique_ptr<PlannerService> planner_;
  // The online-service components: all absent without an API secret.
  std::unique_ptr<NimbraAPIClient> api_client_;
  std::unique_ptr<TeamTokenSource> team_tokens_;
  std::unique_ptr<TicketService> ticket_service_;
  std::unique_ptr<AIAssistant> ai_assistant_;
  std::unique_ptr<TicketHeartbeatManager> ticket_heartbeat_;
  std::unique_ptr<TicketActivityStream> ticket_activity_;
  std::unique_ptr<CalendarRepository> calendar_repo_;
  std::unique_ptr<EventRepository> event_repo_;
  std::unique_ptr<CalendarService> calendar_;
  std::unique_ptr<EventReminderManager> event_reminders_;
  // Background managers: declared last so that they stop before what they use goes away.
  std::unique_ptr<AutoSyncManager> auto_sync_;
  std::unique_ptr<RetentionRepository> retention_repo_;
  std::unique_ptr<AutoDeleteManager> auto_delete_;
  std::unique_ptr<BodyPrefetcher> body_prefetcher_;
  std::unique_ptr<AttachmentGC> attachment_gc_;
  std::unique_ptr<SnoozeManager> snooze_;
  std::unique_ptr<FollowUpManager> follow_up_;
  std::unique_ptr<ScheduledSendManager> scheduled_send_;
  std::unique_ptr<CardArchiveManager> card_archive_;
  std::unique_ptr<RecurringTaskManager> recurring_tasks_;
  std::unique_ptr<AutostartService> autostart_;
  std::unique_ptr<NotificationManager> notification_manager_;
  std::unique_ptr<UpdateManager> update_manager_;
  std::unique_ptr<ReminderNotifier> reminder_notifier_;
  // The managers' start routines, under a context of their own that shut-down cancels first, so
  // that a start still setting up cannot outlive the stop that follows it.
  std::function<void()> cancel_managers_;
  TaskGroup manager_tasks_{logger_};
};

}  // namespace nimbra
