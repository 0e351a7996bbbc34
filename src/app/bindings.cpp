// Registration of every bound method under its name, with or without the panic guard.
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bindings.h"
#include "backend/dto/account_dto_json.h"
#include "backend/dto/ai_dto_json.h"
#include "backend/dto/calendar_dto_json.h"
#include "backend/dto/compose_dto_json.h"
#include "backend/dto/filter_dto_json.h"
#include "backend/dto/folder_dto_json.h"
#include "backend/dto/message_access_dto_json.h"
#include "backend/dto/message_dto_json.h"
#include "backend/dto/organise_dto_json.h"
#include "backend/dto/planner_dto_json.h"
#include "backend/dto/search_dto_json.h"
#include "backend/dto/security_dto_json.h"
#include "backend/dto/sync_progress_dto_json.h"
#include "backend/dto/ticket_dto_json.h"
#include "backend/dto/upkeep_dto_json.h"

namespace nimbra {

// Fills methods_ so that each page-visible name maps to a handler that decodes a JSON argument
// array by the bound member's parameter types, calls that member on this App and encodes its
// return value. BindImpl captures the App by reference, so no handler in the table may be invoked
// once this App is gone.
void App::RegisterMethods() {
  // With PanicGuard::On, any exception thrown while the member runs or while its result is encoded
  // is caught in BindImpl and turned into the method's error through RecoverPanic, which is given
  // logger_ and the method name. Argument decoding happens before that try block, so a bad
  // argument always comes back as an invalid-argument error and is never treated as a crash.
  auto guarded = [this](std::string name, auto method) {
    // Each handler keeps its own copy of the logger_ shared pointer. BindMethod has overloads for
    // both const and non-const member functions, so getters declared const bind the same way. The
    // member's return type selects the encoding: void, Status or Result<void> gives null on
    // success, and an empty std::optional also gives null.
    BindMethod(methods_, std::move(name), *this, method, logger_, PanicGuard::On);
  };
  // These cannot fail; a crash in one of them is a bug left to the caller to see.
  auto unguarded = [this](std::string name, auto method) {
    // With PanicGuard::Off, Encode is called with no try block, so an exception from the member
    // leaves the handler and reaches whoever invoked the method table.
    BindMethod(methods_, std::move(name), *this, method, logger_, PanicGuard::Off);
  };

  // The host hands over its objects in-process; no JSON can carry them, and letting a page pick
  // the directory that the window geometry is written to would let it choose a file to write.
  for (const char* name : {"SetApp", "SetWindow", "SetNotifier", "SetWindowState"}) {
    // Each of these names gets a handler that ignores its arguments and always fails with a
    // message naming it, for example "SetApp: only the host application may call this". None of
    // these names is bound to an App member anywhere in this function. Capturing the const char*
    // is sound because it points at a string literal, which lives for the whole program.
    methods_.Add(name, [name](const nlohmann::json&) -> Result<nlohmann::json> {
      return Fail(fmt::format("{}: only the host application may call this", name));
    });
  }

  // Shell, version and self-update.
  unguarded("Greet", &App::Greet);
  // Greet, IsQuitting, QuitApp, SaveWindowGeometry, ShowWindow, SmokeTest, GetAppVersion and
  // DismissUpdate are unguarded. ApplyUpdate and CheckForUpdate are guarded. The guard is chosen
  // name by name, not group by group.
  unguarded("IsQuitting", &App::IsQuitting);
  unguarded("QuitApp", &App::QuitApp);
  unguarded("SaveWindowGeometry", &App::SaveWindowGeometry);
  unguarded("ShowWindow", &App::ShowWindow);
  unguarded("SmokeTest", &App::SmokeTest);
  unguarded("GetAppVersion", &App::GetAppVersion);
  guarded("ApplyUpdate", &App::ApplyUpdate);
  guarded("CheckForUpdate", &App::CheckForUpdate);
  unguarded("DismissUpdate", &App::DismissUpdate);

  // General settings and autostart.
  guarded("GetAutostartEnabled", &App::GetAutostartEnabled);
  // Each name here must exactly match what the page sends. A call whose array has the wrong length
  // is refused before the member runs, with a message such as "GetGeneralSettings: expected 0
  // arguments, got 1". For a member that takes no parameters, a null argument value counts as an
  // empty array.
  guarded("GetGeneralSettings", &App::GetGeneralSettings);
  guarded("HasShownAutostartPrompt", &App::HasShownAutostartPrompt);
  guarded("SetAutostartEnabled", &App::SetAutostartEnabled);
  guarded("SetAutostartPromptShown", &App::SetAutostartPromptShown);
  guarded("UpdateGeneralSettings", &App::UpdateGeneralSettings);

  // Accounts, connection tests and OAuth.
  guarded("AddAccount", &App::AddAccount);
  guarded("DeleteAccount", &App::DeleteAccount);
  // Worked example for a member taking a single int64_t. The array [7] calls it with 7, and [7.0]
  // is also accepted because a whole double within range counts as an integer. [7.5] fails with
  // "expected an integer, got 7.5", and ["7"] fails with a message saying a string was found where
  // an integer was expected.
  guarded("GetAccount", &App::GetAccount);
  guarded("GetAccountSettings", &App::GetAccountSettings);
  guarded("ListAccounts", &App::ListAccounts);
  guarded("UpdateAccount", &App::UpdateAccount);
  guarded("UpdateAccountSettings", &App::UpdateAccountSettings);
  guarded("DetectEmailProvider", &App::DetectEmailProvider);
  guarded("FetchCpanelEmailAccounts", &App::FetchCpanelEmailAccounts);
  guarded("TestAccountConnection", &App::TestAccountConnection);
  guarded("TestConnection", &App::TestConnection);
  guarded("GetOAuthAccessToken", &App::GetOAuthAccessToken);
  guarded("ReauthorizeOAuth", &App::ReauthorizeOAuth);
  guarded("StartOAuthFlow", &App::StartOAuthFlow);
  guarded("StoreOAuthTokens", &App::StoreOAuthTokens);
  guarded("WaitForOAuthCallback", &App::WaitForOAuthCallback);

  // Sync runs and folders.
  guarded("GetFolder", &App::GetFolder);
  // Argument errors are wrapped first with the argument's 1-based position and then with the
  // method name, and are marked ErrInvalidArgument. A caller can therefore tell a bad request
  // apart from a failure inside the member.
  guarded("GetSyncStatus", &App::GetSyncStatus);
  guarded("ListFolders", &App::ListFolders);
  guarded("RefreshFolderList", &App::RefreshFolderList);
  guarded("SetFolderVisible", &App::SetFolderVisible);
  guarded("StopSync", &App::StopSync);
  guarded("SyncAccount", &App::SyncAccount);
  guarded("SyncAllAccounts", &App::SyncAllAccounts);
  guarded("UpdateFolderType", &App::UpdateFolderType);

  // Message access, actions, clean-up, prefetch, attachments and search.
  guarded("SearchAddresses", &App::SearchAddresses);
  // Parameters of record type are decoded through their from_json. A nlohmann exception raised
  // there becomes an input error, with the bracketed "[json.exception...]" prefix stripped from
  // its message, rather than a guarded crash.
  guarded("SearchMessages", &App::SearchMessages);
  guarded("FetchMessageBody", &App::FetchMessageBody);
  guarded("GetBulkCount", &App::GetBulkCount);
  guarded("GetBulkCountByFolderType", &App::GetBulkCountByFolderType);
  guarded("GetMessage", &App::GetMessage);
  guarded("GetMessageHTMLWithCID", &App::GetMessageHTMLWithCID);
  guarded("GetMessageRawHeaders", &App::GetMessageRawHeaders);
  guarded("GetMessageStats", &App::GetMessageStats);
  guarded("GetUnifiedFolderCounts", &App::GetUnifiedFolderCounts);
  guarded("ListAttachments", &App::ListAttachments);
  guarded("ListMessages", &App::ListMessages);
  guarded("ListUnifiedMessages", &App::ListUnifiedMessages);
  guarded("EmptySpam", &App::EmptySpam);
  guarded("EmptyTrash", &App::EmptyTrash);
  guarded("EmptyUnifiedSpam", &App::EmptyUnifiedSpam);
  guarded("EmptyUnifiedTrash", &App::EmptyUnifiedTrash);
  guarded("MarkFolderAsRead", &App::MarkFolderAsRead);
  guarded("MarkFolderSplitAsRead", &App::MarkFolderSplitAsRead);
  guarded("MarkUnifiedFolderAsRead", &App::MarkUnifiedFolderAsRead);
  guarded("MarkUnifiedSplitAsRead", &App::MarkUnifiedSplitAsRead);
  guarded("MoveToFolder", &App::MoveToFolder);
  guarded("MoveToInbox", &App::MoveToInbox);
  guarded("MoveToSpam", &App::MoveToSpam);
  guarded("MoveToTrash", &App::MoveToTrash);
  guarded("UpdateMessageFlags", &App::UpdateMessageFlags);
  guarded("CleanupBySender", &App::CleanupBySender);
  guarded("CleanupBySenderAndSubject", &App::CleanupBySenderAndSubject);
  guarded("CleanupSelectedGroups", &App::CleanupSelectedGroups);
  guarded("FindSimilarMessages", &App::FindSimilarMessages);
  guarded("GetSenderCleanupInfo", &App::GetSenderCleanupInfo);
  guarded("GetSenderMessageGroups", &App::GetSenderMessageGroups);
  // For vector parameters, each element is decoded in order and the first bad one stops decoding.
  // The error names both the argument position and the element index, so an array with a string at
  // index 2 is refused without the member being called.
  guarded("MoveToTrashBatch", &App::MoveToTrashBatch);
  guarded("PrefetchMessageBodies", &App::PrefetchMessageBodies);
  guarded("DownloadAttachment", &App::DownloadAttachment);
  guarded("GetAttachmentContent", &App::GetAttachmentContent);
  guarded("OpenAttachment", &App::OpenAttachment);
  // This registration goes through neither helper lambda, so BindMethod's JSON decoding and panic
  // guard do not apply to it here. The download handler receives an int64_t id directly and
  // forwards it to AttachmentDownload on this App, which it captures by pointer.
  methods_.AddDownload("attachment", [this](int64_t id) { return AttachmentDownload(id); });

  // Sender overrides, inbox splits and filter rules.
  guarded("ListSenderOverrides", &App::ListSenderOverrides);
  // Map parameters must be JSON objects keyed by strings. A value that fails to decode is reported
  // with its key in quotes, and each value is decoded with the same rules as a top-level argument
  // of its type.
  guarded("RemoveSenderOverride", &App::RemoveSenderOverride);
  guarded("SetSenderOverride", &App::SetSenderOverride);
  guarded("AddFilterToCategory", &App::AddFilterToCategory);
  guarded("AddFilterToSplit", &App::AddFilterToSplit);
  guarded("CreateInboxSplit", &App::CreateInboxSplit);
  guarded("DeleteInboxSplit", &App::DeleteInboxSplit);
  guarded("GetSplitTabCounts", &App::GetSplitTabCounts);
  guarded("GetSplitTabCountsByFolderType", &App::GetSplitTabCountsByFolderType);
  guarded("ListInboxSplits", &App::ListInboxSplits);
  guarded("RemoveFilterFromSplit", &App::RemoveFilterFromSplit);
  guarded("ReorderInboxSplits", &App::ReorderInboxSplits);
  guarded("UpdateInboxSplit", &App::UpdateInboxSplit);
  guarded("ApplyFilterToExisting", &App::ApplyFilterToExisting);
  guarded("CreateFilterRule", &App::CreateFilterRule);
  guarded("DeleteFilterRule", &App::DeleteFilterRule);
  guarded("GetFilterRule", &App::GetFilterRule);
  guarded("ListFilterRules", &App::ListFilterRules);
  guarded("PrePopulateFilterFromMessage", &App::PrePopulateFilterFromMessage);
  guarded("PrePopulateFilterFromSearch", &App::PrePopulateFilterFromSearch);
  guarded("PreviewFilterMatches", &App::PreviewFilterMatches);
  guarded("ReorderFilterRules", &App::ReorderFilterRules);
  guarded("ToggleFilterRule", &App::ToggleFilterRule);
  guarded("UpdateFilterRule", &App::UpdateFilterRule);

  // Snooze and follow-up reminders.
  guarded("ClearFollowUpReminder", &App::ClearFollowUpReminder);
  // Unsigned and signed JSON integers are both range-checked against the parameter's own type.
  // Passing 3000000000 to an int32_t parameter is refused as out of range, while an int64_t
  // parameter accepts it.
  guarded("CountFollowUpMessages", &App::CountFollowUpMessages);
  guarded("CountOverdueFollowUps", &App::CountOverdueFollowUps);
  guarded("CountSnoozedMessages", &App::CountSnoozedMessages);
  guarded("DismissFollowUp", &App::DismissFollowUp);
  guarded("ListFollowUpMessages", &App::ListFollowUpMessages);
  guarded("ListSnoozedMessages", &App::ListSnoozedMessages);
  guarded("SetFollowUpReminder", &App::SetFollowUpReminder);
  guarded("SetFollowUpReminders", &App::SetFollowUpReminders);
  guarded("SnoozeMessage", &App::SnoozeMessage);
  guarded("SnoozeMessages", &App::SnoozeMessages);
  guarded("UnsnoozeMessage", &App::UnsnoozeMessage);

  // Reply preparation, sending, drafts and scheduled send.
  guarded("PrepareCompose", &App::PrepareCompose);
  // Boolean parameters accept only JSON true or false. Passing 0, 1 or "true" fails as a type
  // mismatch instead of being converted.
  guarded("CancelScheduledSend", &App::CancelScheduledSend);
  guarded("CountScheduledMessages", &App::CountScheduledMessages);
  guarded("DeleteDraft", &App::DeleteDraft);
  guarded("GetDraft", &App::GetDraft);
  guarded("GetPendingScheduledCount", &App::GetPendingScheduledCount);
  guarded("ListDrafts", &App::ListDrafts);
  guarded("ListScheduledMessages", &App::ListScheduledMessages);
  guarded("PickFiles", &App::PickFiles);
  guarded("RescheduleMessage", &App::RescheduleMessage);
  guarded("SaveDraft", &App::SaveDraft);
  guarded("ScheduleSendMessage", &App::ScheduleSendMessage);
  guarded("SendDraft", &App::SendDraft);
  guarded("SendMessage", &App::SendMessage);

  // Security analysis.
  guarded("AnalyzeMessageSecurity", &App::AnalyzeMessageSecurity);

  // Calendars, events and iCalendar.
  guarded("CreateCalendar", &App::CreateCalendar);
  // A parameter declared as nlohmann::json receives the argument exactly as sent, with no
  // checking. Any validation of its shape is left to the member itself.
  guarded("CreateEvent", &App::CreateEvent);
  guarded("DeleteCalendar", &App::DeleteCalendar);
  guarded("DeleteEvent", &App::DeleteEvent);
  guarded("GetEvent", &App::GetEvent);
  guarded("ListCalendars", &App::ListCalendars);
  guarded("ListEventsInRange", &App::ListEventsInRange);
  guarded("MoveEvent", &App::MoveEvent);
  guarded("UpdateCalendar", &App::UpdateCalendar);
  guarded("UpdateEvent", &App::UpdateEvent);
  guarded("UpdateSingleInstance", &App::UpdateSingleInstance);
  guarded("ExportEventICS", &App::ExportEventICS);
  guarded("ExportEventToFile", &App::ExportEventToFile);
  guarded("ImportICS", &App::ImportICS);
  guarded("ImportICSFromFile", &App::ImportICSFromFile);
  guarded("ParseICS", &App::ParseICS);
  guarded("ProcessInvitation", &App::ProcessInvitation);
  guarded("RespondToInvitation", &App::RespondToInvitation);

  // Planner boards, cards, templates and recurring tasks.
  guarded("ArchiveBoard", &App::ArchiveBoard);
  // Registering a member name that does not exist, or a pointer to a non-member function, fails to
  // compile here, because BindMethod only accepts pointers to App member functions.
  guarded("ArchiveCompletedCards", &App::ArchiveCompletedCards);
  guarded("AssignCardLabel", &App::AssignCardLabel);
  guarded("CreateBoard", &App::CreateBoard);
  guarded("CreateBoardColumn", &App::CreateBoardColumn);
  guarded("CreateCard", &App::CreateCard);
  guarded("CreateCardLabel", &App::CreateCardLabel);
  guarded("CreateChecklist", &App::CreateChecklist);
  guarded("CreateChecklistItem", &App::CreateChecklistItem);
  guarded("DeleteBoard", &App::DeleteBoard);
  guarded("DeleteBoardColumn", &App::DeleteBoardColumn);
  guarded("DeleteCard", &App::DeleteCard);
  guarded("DeleteCardLabel", &App::DeleteCardLabel);
  guarded("DeleteChecklist", &App::DeleteChecklist);
  guarded("DeleteChecklistItem", &App::DeleteChecklistItem);
  guarded("FilterCards", &App::FilterCards);
  guarded("GetBoard", &App::GetBoard);
  guarded("GetBoardStats", &App::GetBoardStats);
  guarded("GetCard", &App::GetCard);
  guarded("GetCardByMessageID", &App::GetCardByMessageID);
  guarded("GetPlannerSettings", &App::GetPlannerSettings);
  guarded("ListArchivedCards", &App::ListArchivedCards);
  guarded("ListBoards", &App::ListBoards);
  guarded("MoveCard", &App::MoveCard);
  guarded("RemoveCardLabel", &App::RemoveCardLabel);
  guarded("ReorderBoardColumns", &App::ReorderBoardColumns);
  guarded("ReorderBoards", &App::ReorderBoards);
  guarded("RestoreBoard", &App::RestoreBoard);
  guarded("RestoreCard", &App::RestoreCard);
  guarded("ToggleChecklistItem", &App::ToggleChecklistItem);
  guarded("UpdateBoard", &App::UpdateBoard);
  guarded("UpdateBoardColumn", &App::UpdateBoardColumn);
  guarded("UpdateCard", &App::UpdateCard);
  guarded("UpdateCardLabel", &App::UpdateCardLabel);
  guarded("UpdatePlannerSettings", &App::UpdatePlannerSettings);
  guarded("CreateBoardFromTemplate", &App::CreateBoardFromTemplate);
  guarded("CreateEmailCard", &App::CreateEmailCard);
  // ListBoardTemplates is the only unguarded name in the planner group. An exception thrown from
  // it therefore leaves the handler rather than becoming its error.
  unguarded("ListBoardTemplates", &App::ListBoardTemplates);
  guarded("CreateRecurringTask", &App::CreateRecurringTask);
  guarded("DeleteRecurringTask", &App::DeleteRecurringTask);
  guarded("ListRecurringTasks", &App::ListRecurringTasks);
  guarded("ToggleRecurringTask", &App::ToggleRecurringTask);
  guarded("UpdateRecurringTask", &App::UpdateRecurringTask);

  // Team tickets, shared inboxes and ticket presence.
  guarded("AddBoardMember", &App::AddBoardMember);
  guarded("AddTeamMember", &App::AddTeamMember);
  guarded("AddTicketNote", &App::AddTicketNote);
  guarded("AssignTicketTag", &App::AssignTicketTag);
  guarded("BulkDeleteTickets", &App::BulkDeleteTickets);
  guarded("BulkRestoreTickets", &App::BulkRestoreTickets);
  guarded("BulkUpdateTickets", &App::BulkUpdateTickets);
  guarded("CreateOutboundTicket", &App::CreateOutboundTicket);
  guarded("CreateSharedInbox", &App::CreateSharedInbox);
  guarded("CreateTicketBoard", &App::CreateTicketBoard);
  guarded("CreateTicketTag", &App::CreateTicketTag);
  guarded("DeleteSharedInbox", &App::DeleteSharedInbox);
  guarded("DeleteTicket", &App::DeleteTicket);
  guarded("DeleteTicketBoard", &App::DeleteTicketBoard);
  guarded("DeleteTicketTag", &App::DeleteTicketTag);
  guarded("GetTicketActivity", &App::GetTicketActivity);
  guarded("GetTicketBoardCounts", &App::GetTicketBoardCounts);
  guarded("GetTicketDetail", &App::GetTicketDetail);
  guarded("GetTicketMessages", &App::GetTicketMessages);
  guarded("ListAllTicketBoards", &App::ListAllTicketBoards);
  guarded("ListBoardMembers", &App::ListBoardMembers);
  guarded("ListSharedInboxes", &App::ListSharedInboxes);
  guarded("ListTeamMembers", &App::ListTeamMembers);
  guarded("ListTicketTags", &App::ListTicketTags);
  guarded("ListTickets", &App::ListTickets);
  guarded("RemoveBoardMember", &App::RemoveBoardMember);
  guarded("RemoveTeamMember", &App::RemoveTeamMember);
  guarded("RemoveTicketTag", &App::RemoveTicketTag);
  guarded("ReplyToTicket", &App::ReplyToTicket);
  guarded("RestoreTicket", &App::RestoreTicket);
  guarded("TestSharedInboxConnection", &App::TestSharedInboxConnection);
  guarded("UpdateTicket", &App::UpdateTicket);
  guarded("UpdateTicketBoard", &App::UpdateTicketBoard);
  guarded("ManualSyncTickets", &App::ManualSyncTickets);
  guarded("SendOutboundTicket", &App::SendOutboundTicket);
  guarded("SendTicketReply", &App::SendTicketReply);
  guarded("TriggerTicketReconcile", &App::TriggerTicketReconcile);
  // The four presence calls are unguarded, so an exception from any of them propagates out of the
  // handler. They are still subject to the same argument-count and argument-type checks as guarded
  // names.
  unguarded("StartComposingTicket", &App::StartComposingTicket);
  unguarded("StartViewingTicket", &App::StartViewingTicket);
  unguarded("StopComposingTicket", &App::StopComposingTicket);
  unguarded("StopViewingTicket", &App::StopViewingTicket);

  // AI writing assistance.
  guarded("GenerateAICardContent", &App::GenerateAICardContent);
  // The AI methods are guarded like most others. An exception thrown while one runs is logged and
  // returned as that method's error, so it does not escape the handler.
  guarded("GenerateAIReply", &App::GenerateAIReply);
  guarded("GetAIUsageInfo", &App::GetAIUsageInfo);
  guarded("SuggestReply", &App::SuggestReply);
  guarded("SuggestReplyOptions", &App::SuggestReplyOptions);
}

}  // namespace nimbra
