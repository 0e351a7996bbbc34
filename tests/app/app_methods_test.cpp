/*
 * Pins down the App's table of bound methods, which are called by name with a JSON argument array.
 * A single table lists each method with well-formed arguments and a group that says what the
 * method answers while its component is missing. The tests check four things. The App's method
 * names must match the table exactly. Every method must give its group's answer before start-up,
 * and the online-service groups must still do so after a start-up without the secret. Some methods
 * must answer neutral values instead of errors, and malformed arguments must get an error that
 * names the method and the argument.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/fake_host.h"
#include "backend/core/context.h"
#include "backend/version/version.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace nimbra {
namespace {

// What a method answers while its component is missing.
enum Answer {
  kService,          // "service not initialized"
  kTickets,          // "tickets not available"
  kAutostart,        // "autostart service not initialized"
  kAINotConfigured,  // the AI reply methods' own message
  kAINotAvailable,   // the AI card method's own message
  kNoUpdateManager,  // ApplyUpdate's own message
  kHostOnly,         // host wiring, not reachable with JSON
  kAnswers,          // cannot fail, or answers a neutral value
};

// One row of the table: the method's bound name, its argument list as JSON text that is parsed on
// each call, and the answer group that decides what the check expects.
struct MethodCase {
  const char* name;
  const char* args;  // a well-formed argument list
  Answer answer;
};

// Every bound method of the user-interface contract, with arguments of the right types.
const MethodCase kAllMethods[] = {
    {"Greet", R"(["x"])", kAnswers},
    {"IsQuitting", R"([])", kAnswers},
    {"QuitApp", R"([])", kAnswers},
    {"SaveWindowGeometry", R"([])", kAnswers},
    {"SetApp", R"([null])", kHostOnly},
    {"SetNotifier", R"([null])", kHostOnly},
    {"SetWindow", R"([null])", kHostOnly},
    {"SetWindowState", R"([{}, "x"])", kHostOnly},
    {"ShowWindow", R"([])", kAnswers},
    {"SmokeTest", R"([])", kAnswers},
    {"GetAppVersion", R"([])", kAnswers},
    {"GetAutostartEnabled", R"([])", kAutostart},
    {"GetGeneralSettings", R"([])", kService},
    {"HasShownAutostartPrompt", R"([])", kService},
    {"SetAutostartEnabled", R"([true])", kAutostart},
    {"SetAutostartPromptShown", R"([])", kService},
    {"UpdateGeneralSettings", R"([{}])", kService},
    {"ApplyUpdate", R"([])", kNoUpdateManager},
    {"CheckForUpdate", R"([])", kAnswers},
    {"DismissUpdate", R"(["x"])", kAnswers},
    {"SearchAddresses", R"(["x", 7])", kService},
    {"SearchMessages", R"([{}])", kService},
    {"AddAccount", R"([{}])", kService},
    {"DeleteAccount", R"([7])", kService},
    {"GetAccount", R"([7])", kService},
    {"GetAccountSettings", R"([7])", kService},
    {"ListAccounts", R"([])", kService},
    {"UpdateAccount", R"([7, {}])", kService},
    {"UpdateAccountSettings", R"([7, {}])", kService},
    {"DetectEmailProvider", R"(["x"])", kService},
    {"FetchCpanelEmailAccounts", R"([{}])", kService},
    {"TestAccountConnection", R"([7])", kService},
    {"TestConnection", R"([{}])", kService},
    {"GetOAuthAccessToken", R"(["x"])", kService},
    {"ReauthorizeOAuth", R"([7])", kService},
    {"StartOAuthFlow", R"(["x"])", kService},
    {"StoreOAuthTokens", R"(["x", "x"])", kService},
    {"WaitForOAuthCallback", R"(["x"])", kService},
    {"GetFolder", R"([7])", kService},
    {"GetSyncStatus", R"([7])", kService},
    {"ListFolders", R"([7])", kService},
    {"RefreshFolderList", R"([7])", kService},
    {"SetFolderVisible", R"([7, true])", kService},
    {"StopSync", R"([7])", kService},
    {"SyncAccount", R"([7])", kService},
    {"SyncAllAccounts", R"([])", kService},
    {"UpdateFolderType", R"([7, "x"])", kService},
    {"FetchMessageBody", R"([7])", kService},
    {"GetBulkCount", R"([7])", kService},
    {"GetBulkCountByFolderType", R"(["x"])", kService},
    {"GetMessage", R"([7])", kService},
    {"GetMessageHTMLWithCID", R"([7])", kService},
    {"GetMessageRawHeaders", R"([7])", kService},
    {"GetMessageStats", R"([7])", kService},
    {"GetUnifiedFolderCounts", R"([])", kService},
    {"ListAttachments", R"([7])", kService},
    {"ListMessages", R"([{}])", kService},
    {"ListUnifiedMessages", R"([{}])", kService},
    {"EmptySpam", R"([7])", kService},
    {"EmptyTrash", R"([7])", kService},
    {"EmptyUnifiedSpam", R"([])", kService},
    {"EmptyUnifiedTrash", R"([])", kService},
    {"MarkFolderAsRead", R"([7])", kService},
    {"MarkFolderSplitAsRead", R"([7, 7])", kService},
    {"MarkUnifiedFolderAsRead", R"(["x"])", kService},
    {"MarkUnifiedSplitAsRead", R"([7])", kService},
    {"MoveToFolder", R"([7, 7])", kService},
    {"MoveToInbox", R"([7])", kService},
    {"MoveToSpam", R"([7])", kService},
    {"MoveToTrash", R"([7])", kService},
    {"UpdateMessageFlags", R"([7, {}])", kService},
    {"CleanupBySender", R"([7])", kService},
    {"CleanupBySenderAndSubject", R"([7])", kService},
    {"CleanupSelectedGroups", R"([{}])", kService},
    {"FindSimilarMessages", R"([7])", kService},
    {"GetSenderCleanupInfo", R"([7])", kService},
    {"GetSenderMessageGroups", R"([7])", kService},
    {"MoveToTrashBatch", R"([[1]])", kService},
    {"PrefetchMessageBodies", R"([[1]])", kAnswers},
    {"DownloadAttachment", R"([7])", kService},
    {"GetAttachmentContent", R"([7])", kService},
    {"OpenAttachment", R"([7])", kService},
    {"ListSenderOverrides", R"([])", kService},
    {"RemoveSenderOverride", R"(["x", "x"])", kService},
    {"SetSenderOverride", R"([{}])", kService},
    {"AddFilterToCategory", R"([{}])", kService},
    {"AddFilterToSplit", R"([{}])", kService},
    {"CreateInboxSplit", R"([{}])", kService},
    {"DeleteInboxSplit", R"([7])", kService},
    {"GetSplitTabCounts", R"([7])", kService},
    {"GetSplitTabCountsByFolderType", R"(["x"])", kService},
    {"ListInboxSplits", R"([])", kService},
    {"RemoveFilterFromSplit", R"([7, 7])", kService},
    {"ReorderInboxSplits", R"([{}])", kService},
    {"UpdateInboxSplit", R"([7, {}])", kService},
    {"ApplyFilterToExisting", R"([7])", kService},
    {"CreateFilterRule", R"([{}])", kService},
    {"DeleteFilterRule", R"([7])", kService},
    {"GetFilterRule", R"([7])", kService},
    {"ListFilterRules", R"([7])", kService},
    {"PrePopulateFilterFromMessage", R"([7])", kService},
    {"PrePopulateFilterFromSearch", R"(["x", 7])", kService},
    {"PreviewFilterMatches", R"([{}])", kService},
    {"ReorderFilterRules", R"([{}])", kService},
    {"ToggleFilterRule", R"([7, true])", kService},
    {"UpdateFilterRule", R"([7, {}])", kService},
    {"ClearFollowUpReminder", R"([7])", kService},
    {"CountFollowUpMessages", R"([])", kService},
    {"CountOverdueFollowUps", R"([])", kService},
    {"CountSnoozedMessages", R"([])", kService},
    {"DismissFollowUp", R"([7])", kService},
    {"ListFollowUpMessages", R"([7, 7])", kService},
    {"ListSnoozedMessages", R"([7, 7])", kService},
    {"SetFollowUpReminder", R"([{}])", kService},
    {"SetFollowUpReminders", R"([{}])", kService},
    {"SnoozeMessage", R"([{}])", kService},
    {"SnoozeMessages", R"([{}])", kService},
    {"UnsnoozeMessage", R"([7])", kService},
    {"PrepareCompose", R"([{}])", kService},
    {"CancelScheduledSend", R"([7])", kService},
    {"CountScheduledMessages", R"([])", kService},
    {"DeleteDraft", R"([7])", kService},
    {"GetDraft", R"([7])", kService},
    {"GetPendingScheduledCount", R"([])", kAnswers},
    {"ListDrafts", R"([7])", kService},
    {"ListScheduledMessages", R"([7, 7])", kService},
    {"PickFiles", R"([])", kService},
    {"RescheduleMessage", R"([{}])", kService},
    {"SaveDraft", R"([{}])", kService},
    {"ScheduleSendMessage", R"([{}])", kService},
    {"SendDraft", R"([7])", kService},
    {"SendMessage", R"([{}])", kService},
    {"AnalyzeMessageSecurity", R"([7])", kService},
    {"CreateCalendar", R"([{}])", kService},
    {"CreateEvent", R"([{}])", kService},
    {"DeleteCalendar", R"([7])", kService},
    {"DeleteEvent", R"([7])", kService},
    {"GetEvent", R"([7])", kService},
    {"ListCalendars", R"([])", kService},
    {"ListEventsInRange", R"([{}])", kService},
    {"MoveEvent", R"([{}])", kService},
    {"UpdateCalendar", R"([7, {}])", kService},
    {"UpdateEvent", R"([7, {}])", kService},
    {"UpdateSingleInstance", R"([7, {}])", kService},
    {"ExportEventICS", R"([7])", kService},
    {"ExportEventToFile", R"([7])", kService},
    {"ImportICS", R"([{}])", kService},
    {"ImportICSFromFile", R"([7])", kService},
    {"ParseICS", R"(["x"])", kService},
    {"ProcessInvitation", R"([7, "x", 7])", kService},
    {"RespondToInvitation", R"([{}])", kService},
    {"ArchiveBoard", R"([7])", kService},
    {"ArchiveCompletedCards", R"([7])", kService},
    {"AssignCardLabel", R"([{}])", kService},
    {"CreateBoard", R"([{}])", kService},
    {"CreateBoardColumn", R"([{}])", kService},
    {"CreateCard", R"([{}])", kService},
    {"CreateCardLabel", R"([{}])", kService},
    {"CreateChecklist", R"([{}])", kService},
    {"CreateChecklistItem", R"([{}])", kService},
    {"DeleteBoard", R"([7])", kService},
    {"DeleteBoardColumn", R"([7])", kService},
    {"DeleteCard", R"([7])", kService},
    {"DeleteCardLabel", R"([7])", kService},
    {"DeleteChecklist", R"([7])", kService},
    {"DeleteChecklistItem", R"([7])", kService},
    {"FilterCards", R"([{}])", kService},
    {"GetBoard", R"([7])", kService},
    {"GetBoardStats", R"([7])", kService},
    {"GetCard", R"([7])", kService},
    {"GetCardByMessageID", R"([7])", kService},
    {"GetPlannerSettings", R"([])", kService},
    {"ListArchivedCards", R"([7])", kService},
    {"ListBoards", R"([])", kService},
    {"MoveCard", R"([{}])", kService},
    {"RemoveCardLabel", R"([{}])", kService},
    {"ReorderBoardColumns", R"([{}])", kService},
    {"ReorderBoards", R"([{}])", kService},
    {"RestoreBoard", R"([7])", kService},
    {"RestoreCard", R"([7])", kService},
    {"ToggleChecklistItem", R"([7, true])", kService},
    {"UpdateBoard", R"([7, {}])", kService},
    {"UpdateBoardColumn", R"([7, {}])", kService},
    {"UpdateCard", R"([7, {}])", kService},
    {"UpdateCardLabel", R"([7, {}])", kService},
    {"UpdatePlannerSettings", R"([{}])", kService},
    {"CreateBoardFromTemplate", R"([{}])", kService},
    {"CreateEmailCard", R"([{}])", kService},
    {"ListBoardTemplates", R"([])", kAnswers},
    {"CreateRecurringTask", R"([{}])", kService},
    {"DeleteRecurringTask", R"([7])", kService},
    {"ListRecurringTasks", R"([7])", kService},
    {"ToggleRecurringTask", R"([7, true])", kService},
    {"UpdateRecurringTask", R"([7, {}])", kService},
    {"AddBoardMember", R"([{}])", kTickets},
    {"AddTeamMember", R"([{}])", kTickets},
    {"AddTicketNote", R"([{}])", kTickets},
    {"AssignTicketTag", R"(["x", 7, 7])", kTickets},
    {"BulkDeleteTickets", R"([{}])", kTickets},
    {"BulkRestoreTickets", R"([{}])", kTickets},
    {"BulkUpdateTickets", R"([{}])", kTickets},
    {"CreateOutboundTicket", R"([{}])", kTickets},
    {"CreateSharedInbox", R"([{}])", kTickets},
    {"CreateTicketBoard", R"([{}])", kTickets},
    {"CreateTicketTag", R"([{}])", kTickets},
    {"DeleteSharedInbox", R"(["x", 7])", kTickets},
    {"DeleteTicket", R"(["x", 7])", kTickets},
    {"DeleteTicketBoard", R"(["x", 7])", kTickets},
    {"DeleteTicketTag", R"(["x", 7])", kTickets},
    {"GetTicketActivity", R"(["x", 7])", kTickets},
    {"GetTicketBoardCounts", R"([])", kTickets},
    {"GetTicketDetail", R"(["x", 7])", kTickets},
    {"GetTicketMessages", R"(["x", 7, 7, 7])", kTickets},
    {"ListAllTicketBoards", R"([])", kTickets},
    {"ListBoardMembers", R"(["x", 7])", kTickets},
    {"ListSharedInboxes", R"(["x", 7])", kTickets},
    {"ListTeamMembers", R"(["x"])", kTickets},
    {"ListTicketTags", R"(["x", 7])", kTickets},
    {"ListTickets", R"([{}])", kTickets},
    {"RemoveBoardMember", R"(["x", 7, 7])", kTickets},
    {"RemoveTeamMember", R"(["x", 7])", kTickets},
    {"RemoveTicketTag", R"(["x", 7, 7])", kTickets},
    {"ReplyToTicket", R"([{}])", kTickets},
    {"RestoreTicket", R"(["x", 7])", kTickets},
    {"TestSharedInboxConnection", R"([{}])", kAnswers},
    {"UpdateTicket", R"([{}])", kTickets},
    {"UpdateTicketBoard", R"([{}])", kTickets},
    {"ManualSyncTickets", R"([])", kTickets},
    {"SendOutboundTicket", R"([{}])", kTickets},
    {"SendTicketReply", R"([{}])", kTickets},
    {"TriggerTicketReconcile", R"([])", kTickets},
    {"StartComposingTicket", R"(["x", 7])", kAnswers},
    {"StartViewingTicket", R"(["x", 7])", kAnswers},
    {"StopComposingTicket", R"(["x", 7])", kAnswers},
    {"StopViewingTicket", R"([])", kAnswers},
    {"GenerateAICardContent", R"([7])", kAINotAvailable},
    {"GenerateAIReply", R"([{}])", kAINotConfigured},
    {"GetAIUsageInfo", R"([])", kAnswers},
    {"SuggestReply", R"([{}])", kAINotConfigured},
    {"SuggestReplyOptions", R"([{}])", kAINotConfigured},
};

// Turns a group into the exact error text a call must return. kHostOnly and kAnswers yield an
// empty string because their checks never compare against it: host-only errors are built from the
// method name, and kAnswers expects success.
std::string Expected(Answer answer) {
  switch (answer) {
    case kService:
      return "service not initialized";
    case kTickets:
      return "tickets not available";
    case kAutostart:
      return "autostart service not initialized";
    case kAINotConfigured:
      return "AI features not configured";
    case kAINotAvailable:
      return "AI not available";
    case kNoUpdateManager:
      return "update manager not available";
    case kHostOnly:
    case kAnswers:
      break;
  }
  return "";
}

// Before start-up every group is checked; after start-up the local-service and autostart groups
// are skipped.
enum class Phase { BeforeStartup, AfterStartup };

// Calls every table method once through Methods().Call and checks the result against the method's
// group. Since the App comes in by const reference, Methods() must be callable on a const App.
void ExpectEveryMethodAnswersItsGroup(const App& app, Phase phase) {
  for (const auto& m : kAllMethods) {
    // Once started, local services answer for real; what must stay absent without the secret
    // are the online-service components.
    if (phase == Phase::AfterStartup && (m.answer == kService || m.answer == kAutostart)) continue;
    SCOPED_TRACE(m.name);
    // The table's arguments have the right types and count, so an error here reflects the missing
    // component and not the argument checking.
    auto got = app.Methods().Call(m.name, nlohmann::json::parse(m.args));
    if (m.answer == kAnswers) {
      // For kAnswers only success is required here; the values some of these methods return are
      // checked in MissingComponentsAnswerNeutralValues.
      EXPECT_TRUE(got) << got.error().Text();
    } else if (m.answer == kHostOnly) {
      // Host-only methods refuse JSON callers, and the message is prefixed with the method name,
      // as in "SetApp: only the host application may call this".
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(),
                std::string(m.name) + ": only the host application may call this");
    } else {
      // An ASSERT inside this helper returns from the helper only. The first method that wrongly
      // succeeds ends the sweep, while the calling test carries on.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), Expected(m.answer));
    }
  }
}

// Members are built in declaration order, so the log exists before the App takes its logger and
// outlives the App on teardown.
class AppMethodsTest : public ::testing::Test {
 protected:
  AppMethodsTest() {
    // Tickets and updates exist only with the online-service secret; these tests run without it.
    unsetenv("NIMBRAMAIL_API_SECRET");
  }

  testing::CapturedLog log;
  testing::TempDir dir;
  // The App is only constructed here. A test that never calls ServiceStartup therefore sees it in
  // its before-start-up state.
  App app{log.logger(), WindowState{}, ""};
};

// Names() is compared with the sorted table, so it must list names in sorted order. A method
// added, removed or duplicated on either side makes the two vectors differ. The count of 240
// guards the table itself against a dropped or repeated row.
TEST_F(AppMethodsTest, TableHoldsExactlyTheContractsMethods) {
  std::vector<std::string> want;
  for (const auto& m : kAllMethods) want.push_back(m.name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want.size(), 240u);
  EXPECT_EQ(app.Methods().Names(), want);
}

// Before start-up no component exists, so every group, local services included, must give its
// missing-component answer.
TEST_F(AppMethodsTest, BeforeStartupEveryMethodAnswersItsGroupsMessage) {
  ExpectEveryMethodAnswersItsGroup(app, Phase::BeforeStartup);
}

// Start-up with a temporary data directory builds the local services. The sweep then checks that
// the tickets, AI, update-manager and host-only groups still give their missing-component answers.
TEST_F(AppMethodsTest, AfterStartupWithoutSecretOnlineServicesStayAbsent) {
  ASSERT_TRUE(
      app.ServiceStartup(Context(), {.start_background_managers = false, .data_dir = dir.Path()}));
  ExpectEveryMethodAnswersItsGroup(app, Phase::AfterStartup);
  app.ServiceShutdown();
}

// These methods have a missing component but answer a value instead of an error.
// TestSharedInboxConnection is the odd one: it reports the tickets message inside a successful
// result.
TEST_F(AppMethodsTest, MissingComponentsAnswerNeutralValues) {
  struct Case {
    const char* name;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"CheckForUpdate", "[]",
       R"({"updateAvailable": false, "version": "", "releaseNotes": "", "mandatory": false, "downloadUrl": ""})"},
      {"GetAIUsageInfo", "[]", R"({"current": 0, "limit": 0, "plan": ""})"},
      {"GetPendingScheduledCount", "[]", "0"},
      {"PrefetchMessageBodies", "[[1, 2]]", "null"},
      {"DismissUpdate", R"(["0.2.0"])", "null"},
      {"TestSharedInboxConnection", "[{}]",
       R"({"success": false, "message": "tickets not available"})"},
      {"ListBoardTemplates", "[]", "[]"},
      {"StartViewingTicket", R"(["team", 4])", "null"},
      {"StopViewingTicket", "[]", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = app.Methods().Call(c.name, nlohmann::json::parse(c.args));
    // Every case must succeed; an error here means the missing component surfaced as a failure
    // instead of a neutral value.
    ASSERT_TRUE(got) << got.error().Text();
    // Results are compared as parsed JSON, and nlohmann::json compares objects by key, so key
    // order and spacing in the expected text do not matter.
    EXPECT_EQ(*got, nlohmann::json::parse(c.want));
  }
}

// Every argument error starts with the method name, then gives the position and what was expected.
// Arguments count from 1, but elements inside an array count from 0. So in [[1, null]] the null
// fails at argument 1, element 1. An object field is named by its key. Arguments that are not an
// array, a wrong number of them, and an integer the parameter cannot hold each get their own
// message.
TEST_F(AppMethodsTest, GarbageArgumentsAnswerAnErrorNamingTheMethod) {
  struct Case {
    const char* name;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"Greet", "[]", "Greet: expected 1 argument, got 0"},
      {"Greet", "[42]", "Greet: argument 1: expected a string, got number"},
      {"GetAccount", R"(["12"])", "GetAccount: argument 1: expected an integer, got string"},
      {"GetAccount", R"({"id": 12})", "GetAccount: arguments must be a JSON array, got object"},
      {"ToggleFilterRule", "[3, 1]",
       "ToggleFilterRule: argument 2: expected a boolean, got number"},
      {"UpdateAccountSettings", R"([1, {"ai_enabled": false}])",
       "UpdateAccountSettings: argument 2: key \"ai_enabled\": expected a string, got boolean"},
      {"MoveToTrashBatch", R"([[1, null]])",
       "MoveToTrashBatch: argument 1: element 1: expected an integer, got null"},
      {"SearchAddresses", R"(["ann", 4294967296])",
       "SearchAddresses: argument 2: integer 4294967296 out of range"},
      {"GetTicketMessages", R"(["team", 1, 0])", "GetTicketMessages: expected 4 arguments, got 3"},
      {"IsQuitting", "[true]", "IsQuitting: expected 0 arguments, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = app.Methods().Call(c.name, nlohmann::json::parse(c.args));
    // Every case must fail; the full text, including the method-name prefix, is compared exactly.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace nimbra
