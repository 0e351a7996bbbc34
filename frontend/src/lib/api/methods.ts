// Every bound method of the back end: its arguments in order and its result.
// The one place a method name is spelled; `call` is typed by this map.
import type * as T from './types';

type HostObject = T.HostObject;
type RawJSON = T.RawJSON;

export interface Methods {
  // SetApp, SetNotifier, SetWindow and SetWindowState are bound for the desktop host, which hands
  // over objects of its own; the page has none to give, so their argument type is `never`.
  Greet: { args: [string]; result: string };
  IsQuitting: { args: []; result: boolean };
  QuitApp: { args: []; result: void };
  SaveWindowGeometry: { args: []; result: void };
  SetApp: { args: [HostObject]; result: void };
  SetNotifier: { args: [HostObject]; result: void };
  SetWindow: { args: [HostObject]; result: void };
  SetWindowState: { args: [T.WindowState, string]; result: void };
  ShowWindow: { args: []; result: void };
  SmokeTest: { args: []; result: Record<string, unknown> };
  GetAppVersion: { args: []; result: string };
  GetAutostartEnabled: { args: []; result: boolean };
  GetGeneralSettings: { args: []; result: T.GeneralSettingsDTO };
  HasShownAutostartPrompt: { args: []; result: boolean };
  SetAutostartEnabled: { args: [boolean]; result: void };
  SetAutostartPromptShown: { args: []; result: void };
  UpdateGeneralSettings: { args: [T.GeneralSettingsDTO]; result: void };
  ApplyUpdate: { args: []; result: void };
  CheckForUpdate: { args: []; result: T.UpdateInfoDTO };
  DismissUpdate: { args: [string]; result: void };
  SearchAddresses: { args: [string, number]; result: T.AddressDTO[] };
  SearchMessages: { args: [T.SearchRequest]; result: T.SearchResponse };
  AddAccount: { args: [T.CreateAccountRequest]; result: T.AccountDTO };
  DeleteAccount: { args: [number]; result: void };
  GetAccount: { args: [number]; result: T.AccountDTO };
  GetAccountSettings: { args: [number]; result: Record<string, string> };
  ListAccounts: { args: []; result: T.AccountDTO[] };
  UpdateAccount: { args: [number, T.UpdateAccountRequest]; result: T.AccountDTO };
  UpdateAccountSettings: { args: [number, Record<string, string>]; result: void };
  DetectEmailProvider: { args: [string]; result: T.ProviderDetectionResult };
  FetchCpanelEmailAccounts: { args: [T.FetchCpanelAccountsRequest]; result: T.CpanelEmailAccountDTO[] };
  TestAccountConnection: { args: [number]; result: T.ConnectionTestResult };
  TestConnection: { args: [T.ConnectionTestRequest]; result: T.ConnectionTestResult };
  GetOAuthAccessToken: { args: [string]; result: string };
  ReauthorizeOAuth: { args: [number]; result: T.OAuthFlowResult };
  StartOAuthFlow: { args: [string]; result: T.OAuthFlowResult };
  StoreOAuthTokens: { args: [string, string]; result: void };
  WaitForOAuthCallback: { args: [string]; result: string };
  GetFolder: { args: [number]; result: T.FolderDTO };
  GetSyncStatus: { args: [number]; result: T.SyncProgressEvent };
  ListFolders: { args: [number]; result: T.FolderDTO[] };
  RefreshFolderList: { args: [number]; result: T.FolderDTO[] };
  SetFolderVisible: { args: [number, boolean]; result: void };
  StopSync: { args: [number]; result: void };
  SyncAccount: { args: [number]; result: void };
  SyncAllAccounts: { args: []; result: void };
  UpdateFolderType: { args: [number, string]; result: void };
  FetchMessageBody: { args: [number]; result: T.MessageDTO };
  GetBulkCount: { args: [number]; result: T.BulkCountResult };
  GetBulkCountByFolderType: { args: [string]; result: T.BulkCountResult };
  GetMessage: { args: [number]; result: T.MessageDTO };
  GetMessageHTMLWithCID: { args: [number]; result: string };
  GetMessageRawHeaders: { args: [number]; result: string };
  GetMessageStats: { args: [number]; result: T.MessageStatsResult };
  GetUnifiedFolderCounts: { args: []; result: T.UnifiedFolderCount[] };
  ListAttachments: { args: [number]; result: T.AttachmentDTO[] };
  ListMessages: { args: [T.MessageListRequest]; result: T.MessageListResponse };
  ListUnifiedMessages: { args: [T.UnifiedMessageListRequest]; result: T.MessageListResponse };
  EmptySpam: { args: [number]; result: void };
  EmptyTrash: { args: [number]; result: void };
  EmptyUnifiedSpam: { args: []; result: void };
  EmptyUnifiedTrash: { args: []; result: void };
  MarkFolderAsRead: { args: [number]; result: void };
  MarkFolderSplitAsRead: { args: [number, number]; result: void };
  MarkUnifiedFolderAsRead: { args: [string]; result: void };
  MarkUnifiedSplitAsRead: { args: [number]; result: void };
  MoveToFolder: { args: [number, number]; result: void };
  MoveToInbox: { args: [number]; result: void };
  MoveToSpam: { args: [number]; result: void };
  MoveToTrash: { args: [number]; result: void };
  UpdateMessageFlags: { args: [number, T.UpdateFlagsRequest]; result: void };
  CleanupBySender: { args: [number]; result: T.CleanupResultDTO };
  CleanupBySenderAndSubject: { args: [number]; result: T.CleanupResultDTO };
  CleanupSelectedGroups: { args: [T.CleanupSelectedRequest]; result: T.CleanupResultDTO };
  FindSimilarMessages: { args: [number]; result: T.SimilarMessagesResult };
  GetSenderCleanupInfo: { args: [number]; result: T.SenderCleanupInfoDTO };
  GetSenderMessageGroups: { args: [number]; result: T.SenderSubjectGroupDTO[] };
  MoveToTrashBatch: { args: [number[]]; result: number[] };
  PrefetchMessageBodies: { args: [number[]]; result: void };
  DownloadAttachment: { args: [number]; result: string };
  GetAttachmentContent: { args: [number]; result: string };
  OpenAttachment: { args: [number]; result: void };
  ListSenderOverrides: { args: []; result: T.SenderOverrideDTO[] };
  RemoveSenderOverride: { args: [string, string]; result: void };
  SetSenderOverride: { args: [T.SetSenderOverrideRequest]; result: void };
  AddFilterToCategory: { args: [T.AddFilterToCategoryRequest]; result: void };
  AddFilterToSplit: { args: [T.AddFilterToSplitRequest]; result: void };
  CreateInboxSplit: { args: [T.CreateInboxSplitRequest]; result: T.InboxSplitDTO };
  DeleteInboxSplit: { args: [number]; result: void };
  GetSplitTabCounts: { args: [number]; result: T.SplitTabCountDTO[] };
  GetSplitTabCountsByFolderType: { args: [string]; result: T.SplitTabCountDTO[] };
  ListInboxSplits: { args: []; result: T.InboxSplitDTO[] };
  RemoveFilterFromSplit: { args: [number, number]; result: void };
  ReorderInboxSplits: { args: [T.ReorderSplitsRequest]; result: void };
  UpdateInboxSplit: { args: [number, T.UpdateSplitInfoRequest]; result: T.InboxSplitDTO };
  ApplyFilterToExisting: { args: [number]; result: T.ApplyFilterResult };
  CreateFilterRule: { args: [T.CreateFilterRuleRequest]; result: T.FilterRuleDTO };
  DeleteFilterRule: { args: [number]; result: void };
  GetFilterRule: { args: [number]; result: T.FilterRuleDTO };
  ListFilterRules: { args: [number]; result: T.FilterRuleDTO[] };
  PrePopulateFilterFromMessage: { args: [number]; result: T.CreateFilterRuleRequest };
  PrePopulateFilterFromSearch: { args: [string, number]; result: T.CreateFilterRuleRequest };
  PreviewFilterMatches: { args: [T.FilterPreviewRequest]; result: T.FilterPreviewResult };
  ReorderFilterRules: { args: [T.ReorderFilterRulesRequest]; result: void };
  ToggleFilterRule: { args: [number, boolean]; result: void };
  UpdateFilterRule: { args: [number, T.UpdateFilterRuleRequest]; result: T.FilterRuleDTO };
  ClearFollowUpReminder: { args: [number]; result: void };
  CountFollowUpMessages: { args: []; result: number };
  CountOverdueFollowUps: { args: []; result: number };
  CountSnoozedMessages: { args: []; result: number };
  DismissFollowUp: { args: [number]; result: void };
  ListFollowUpMessages: { args: [number, number]; result: T.MessageListResponse };
  ListSnoozedMessages: { args: [number, number]; result: T.MessageListResponse };
  SetFollowUpReminder: { args: [T.SetFollowUpRequest]; result: void };
  SetFollowUpReminders: { args: [T.SetFollowUpsRequest]; result: void };
  SnoozeMessage: { args: [T.SnoozeMessageRequest]; result: void };
  SnoozeMessages: { args: [T.SnoozeMessagesRequest]; result: void };
  UnsnoozeMessage: { args: [number]; result: void };
  PrepareCompose: { args: [T.PrepareComposeRequest]; result: T.PrepareComposeResult };
  CancelScheduledSend: { args: [number]; result: void };
  CountScheduledMessages: { args: []; result: number };
  DeleteDraft: { args: [number]; result: void };
  GetDraft: { args: [number]; result: T.DraftDTO };
  GetPendingScheduledCount: { args: []; result: number };
  ListDrafts: { args: [number]; result: T.MessageListItemDTO[] };
  ListScheduledMessages: { args: [number, number]; result: T.MessageListResponse };
  PickFiles: { args: []; result: string[] };
  RescheduleMessage: { args: [T.RescheduleRequest]; result: T.ScheduleSendResult };
  SaveDraft: { args: [T.SaveDraftRequest]; result: T.DraftDTO };
  ScheduleSendMessage: { args: [T.ScheduleSendRequest]; result: T.ScheduleSendResult };
  SendDraft: { args: [number]; result: T.SendMessageResult };
  SendMessage: { args: [T.SendMessageRequest]; result: T.SendMessageResult };
  AnalyzeMessageSecurity: { args: [number]; result: T.SecurityAnalysisResult };
  CreateCalendar: { args: [T.CreateCalendarRequest]; result: T.CalendarDTO };
  CreateEvent: { args: [T.CreateEventRequest]; result: T.EventDTO };
  DeleteCalendar: { args: [number]; result: void };
  DeleteEvent: { args: [number]; result: void };
  GetEvent: { args: [number]; result: T.EventDTO };
  ListCalendars: { args: []; result: T.CalendarDTO[] };
  ListEventsInRange: { args: [T.EventRangeRequest]; result: T.EventDTO[] };
  MoveEvent: { args: [T.MoveEventRequest]; result: T.EventDTO };
  UpdateCalendar: { args: [number, T.UpdateCalendarRequest]; result: T.CalendarDTO };
  UpdateEvent: { args: [number, T.UpdateEventRequest]; result: T.EventDTO };
  UpdateSingleInstance: { args: [number, T.UpdateEventRequest]; result: T.EventDTO };
  ExportEventICS: { args: [number]; result: string };
  ExportEventToFile: { args: [number]; result: void };
  ImportICS: { args: [T.ICSImportRequest]; result: T.EventDTO[] };
  ImportICSFromFile: { args: [number]; result: T.EventDTO[] };
  ParseICS: { args: [string]; result: T.ICSParseResult };
  ProcessInvitation: { args: [number, string, number]; result: T.ICSParseResult };
  RespondToInvitation: { args: [T.RSVPRequest]; result: void };
  ArchiveBoard: { args: [number]; result: T.BoardDTO };
  ArchiveCompletedCards: { args: [number]; result: number };
  AssignCardLabel: { args: [T.LabelAssignmentRequest]; result: void };
  CreateBoard: { args: [T.CreateBoardRequest]; result: T.BoardDTO };
  CreateBoardColumn: { args: [T.CreateColumnRequest]; result: T.ColumnDTO };
  CreateCard: { args: [T.CreateCardRequest]; result: T.CardDTO };
  CreateCardLabel: { args: [T.CreateLabelRequest]; result: T.LabelDTO };
  CreateChecklist: { args: [T.CreateChecklistRequest]; result: T.ChecklistDTO };
  CreateChecklistItem: { args: [T.CreateChecklistItemRequest]; result: T.ChecklistItemDTO };
  DeleteBoard: { args: [number]; result: void };
  DeleteBoardColumn: { args: [number]; result: void };
  DeleteCard: { args: [number]; result: void };
  DeleteCardLabel: { args: [number]; result: void };
  DeleteChecklist: { args: [number]; result: void };
  DeleteChecklistItem: { args: [number]; result: void };
  FilterCards: { args: [T.CardFilterRequest]; result: T.CardDTO[] };
  GetBoard: { args: [number]; result: T.BoardDTO };
  GetBoardStats: { args: [number]; result: T.BoardStatsDTO };
  GetCard: { args: [number]; result: T.CardDTO };
  GetCardByMessageID: { args: [number]; result: T.CardDTO };
  GetPlannerSettings: { args: []; result: T.PlannerSettingsDTO };
  ListArchivedCards: { args: [number]; result: T.CardDTO[] };
  ListBoards: { args: []; result: T.BoardDTO[] };
  MoveCard: { args: [T.MoveCardRequest]; result: T.CardDTO };
  RemoveCardLabel: { args: [T.LabelAssignmentRequest]; result: void };
  ReorderBoardColumns: { args: [T.ReorderColumnsRequest]; result: void };
  ReorderBoards: { args: [T.ReorderBoardsRequest]; result: void };
  RestoreBoard: { args: [number]; result: T.BoardDTO };
  RestoreCard: { args: [number]; result: void };
  ToggleChecklistItem: { args: [number, boolean]; result: void };
  UpdateBoard: { args: [number, T.UpdateBoardRequest]; result: T.BoardDTO };
  UpdateBoardColumn: { args: [number, T.UpdateColumnRequest]; result: T.ColumnDTO };
  UpdateCard: { args: [number, T.UpdateCardRequest]; result: T.CardDTO };
  UpdateCardLabel: { args: [number, T.UpdateLabelRequest]; result: T.LabelDTO };
  UpdatePlannerSettings: { args: [T.PlannerSettingsDTO]; result: void };
  CreateBoardFromTemplate: { args: [T.CreateBoardFromTemplateRequest]; result: T.BoardDTO };
  CreateEmailCard: { args: [T.CreateEmailCardRequest]; result: T.CardDTO };
  ListBoardTemplates: { args: []; result: T.BoardTemplate[] };
  CreateRecurringTask: { args: [T.CreateRecurringTaskRequest]; result: T.RecurringTaskDTO };
  DeleteRecurringTask: { args: [number]; result: void };
  ListRecurringTasks: { args: [number]; result: T.RecurringTaskDTO[] };
  ToggleRecurringTask: { args: [number, boolean]; result: void };
  UpdateRecurringTask: { args: [number, T.UpdateRecurringTaskRequest]; result: T.RecurringTaskDTO };
  AddBoardMember: { args: [T.AddBoardMemberRequest]; result: RawJSON };
  AddTeamMember: { args: [T.AddTeamMemberRequest]; result: T.TeamMemberDTO };
  AddTicketNote: { args: [T.TicketNoteRequest]; result: T.TicketMessageDTO };
  AssignTicketTag: { args: [string, number, number]; result: void };
  BulkDeleteTickets: { args: [T.BulkTicketIDsRequest]; result: number };
  BulkRestoreTickets: { args: [T.BulkTicketIDsRequest]; result: number };
  BulkUpdateTickets: { args: [T.BulkUpdateTicketsRequest]; result: number };
  CreateOutboundTicket: { args: [T.CreateOutboundTicketRequest]; result: T.TicketDTO };
  CreateSharedInbox: { args: [T.CreateSharedInboxRequest]; result: T.SharedInboxDTO };
  CreateTicketBoard: { args: [T.CreateTicketBoardRequest]; result: T.TicketBoardDTO };
  CreateTicketTag: { args: [T.CreateTagRequest]; result: T.TicketTagDTO };
  DeleteSharedInbox: { args: [string, number]; result: void };
  DeleteTicket: { args: [string, number]; result: void };
  DeleteTicketBoard: { args: [string, number]; result: void };
  DeleteTicketTag: { args: [string, number]; result: void };
  GetTicketActivity: { args: [string, number]; result: T.TicketActivityDTO[] };
  GetTicketBoardCounts: { args: []; result: T.BoardCountsDTO };
  GetTicketDetail: { args: [string, number]; result: T.TicketDetailDTO };
  GetTicketMessages: { args: [string, number, number, number]; result: T.TicketMessageDTO[] };
  ListAllTicketBoards: { args: []; result: T.TeamBoardsDTO[] };
  ListBoardMembers: { args: [string, number]; result: RawJSON };
  ListSharedInboxes: { args: [string, number]; result: T.SharedInboxDTO[] };
  ListTeamMembers: { args: [string]; result: T.TeamMemberDTO[] };
  ListTicketTags: { args: [string, number]; result: T.TicketTagDTO[] };
  ListTickets: { args: [T.TicketListRequest]; result: T.TicketListResponse };
  RemoveBoardMember: { args: [string, number, number]; result: void };
  RemoveTeamMember: { args: [string, number]; result: void };
  RemoveTicketTag: { args: [string, number, number]; result: void };
  ReplyToTicket: { args: [T.TicketReplyRequest]; result: T.TicketMessageDTO };
  RestoreTicket: { args: [string, number]; result: void };
  TestSharedInboxConnection: { args: [T.ConnectionTestRequest]; result: T.ConnectionTestResult };
  UpdateTicket: { args: [T.UpdateTicketRequest]; result: T.TicketDTO };
  UpdateTicketBoard: { args: [T.UpdateTicketBoardRequest]; result: T.TicketBoardDTO };
  ManualSyncTickets: { args: []; result: void };
  SendOutboundTicket: { args: [T.CreateOutboundWithSMTPRequest]; result: T.TicketDTO };
  SendTicketReply: { args: [T.TicketReplyWithSMTPRequest]; result: T.TicketMessageDTO };
  TriggerTicketReconcile: { args: []; result: void };
  StartComposingTicket: { args: [string, number]; result: void };
  StartViewingTicket: { args: [string, number]; result: void };
  StopComposingTicket: { args: [string, number]; result: void };
  StopViewingTicket: { args: []; result: void };
  GenerateAICardContent: { args: [number]; result: T.AICardContentResult };
  GenerateAIReply: { args: [T.GenerateAIReplyRequest]; result: T.GenerateAIReplyResponse };
  GetAIUsageInfo: { args: []; result: T.AIUsageInfo };
  SuggestReply: { args: [T.SuggestReplyRequest]; result: T.SuggestReplyResponse };
  SuggestReplyOptions: { args: [T.SuggestReplyOptionsRequest]; result: T.SuggestReplyOptionsResponse };
}

export type MethodName = keyof Methods;
export type MethodArgs<M extends MethodName> = Methods[M]['args'];
export type MethodResult<M extends MethodName> = Methods[M]['result'];

/**
 * How many arguments each method takes. Checked against `Methods` by the compiler, and used by the
 * end-to-end contract test that asks the back end whether it binds every method by this name.
 */
export const methodArity: { readonly [M in MethodName]: Methods[M]['args']['length'] } = {
  Greet: 1,
  IsQuitting: 0,
  QuitApp: 0,
  SaveWindowGeometry: 0,
  SetApp: 1,
  SetNotifier: 1,
  SetWindow: 1,
  SetWindowState: 2,
  ShowWindow: 0,
  SmokeTest: 0,
  GetAppVersion: 0,
  GetAutostartEnabled: 0,
  GetGeneralSettings: 0,
  HasShownAutostartPrompt: 0,
  SetAutostartEnabled: 1,
  SetAutostartPromptShown: 0,
  UpdateGeneralSettings: 1,
  ApplyUpdate: 0,
  CheckForUpdate: 0,
  DismissUpdate: 1,
  SearchAddresses: 2,
  SearchMessages: 1,
  AddAccount: 1,
  DeleteAccount: 1,
  GetAccount: 1,
  GetAccountSettings: 1,
  ListAccounts: 0,
  UpdateAccount: 2,
  UpdateAccountSettings: 2,
  DetectEmailProvider: 1,
  FetchCpanelEmailAccounts: 1,
  TestAccountConnection: 1,
  TestConnection: 1,
  GetOAuthAccessToken: 1,
  ReauthorizeOAuth: 1,
  StartOAuthFlow: 1,
  StoreOAuthTokens: 2,
  WaitForOAuthCallback: 1,
  GetFolder: 1,
  GetSyncStatus: 1,
  ListFolders: 1,
  RefreshFolderList: 1,
  SetFolderVisible: 2,
  StopSync: 1,
  SyncAccount: 1,
  SyncAllAccounts: 0,
  UpdateFolderType: 2,
  FetchMessageBody: 1,
  GetBulkCount: 1,
  GetBulkCountByFolderType: 1,
  GetMessage: 1,
  GetMessageHTMLWithCID: 1,
  GetMessageRawHeaders: 1,
  GetMessageStats: 1,
  GetUnifiedFolderCounts: 0,
  ListAttachments: 1,
  ListMessages: 1,
  ListUnifiedMessages: 1,
  EmptySpam: 1,
  EmptyTrash: 1,
  EmptyUnifiedSpam: 0,
  EmptyUnifiedTrash: 0,
  MarkFolderAsRead: 1,
  MarkFolderSplitAsRead: 2,
  MarkUnifiedFolderAsRead: 1,
  MarkUnifiedSplitAsRead: 1,
  MoveToFolder: 2,
  MoveToInbox: 1,
  MoveToSpam: 1,
  MoveToTrash: 1,
  UpdateMessageFlags: 2,
  CleanupBySender: 1,
  CleanupBySenderAndSubject: 1,
  CleanupSelectedGroups: 1,
  FindSimilarMessages: 1,
  GetSenderCleanupInfo: 1,
  GetSenderMessageGroups: 1,
  MoveToTrashBatch: 1,
  PrefetchMessageBodies: 1,
  DownloadAttachment: 1,
  GetAttachmentContent: 1,
  OpenAttachment: 1,
  ListSenderOverrides: 0,
  RemoveSenderOverride: 2,
  SetSenderOverride: 1,
  AddFilterToCategory: 1,
  AddFilterToSplit: 1,
  CreateInboxSplit: 1,
  DeleteInboxSplit: 1,
  GetSplitTabCounts: 1,
  GetSplitTabCountsByFolderType: 1,
  ListInboxSplits: 0,
  RemoveFilterFromSplit: 2,
  ReorderInboxSplits: 1,
  UpdateInboxSplit: 2,
  ApplyFilterToExisting: 1,
  CreateFilterRule: 1,
  DeleteFilterRule: 1,
  GetFilterRule: 1,
  ListFilterRules: 1,
  PrePopulateFilterFromMessage: 1,
  PrePopulateFilterFromSearch: 2,
  PreviewFilterMatches: 1,
  ReorderFilterRules: 1,
  ToggleFilterRule: 2,
  UpdateFilterRule: 2,
  ClearFollowUpReminder: 1,
  CountFollowUpMessages: 0,
  CountOverdueFollowUps: 0,
  CountSnoozedMessages: 0,
  DismissFollowUp: 1,
  ListFollowUpMessages: 2,
  ListSnoozedMessages: 2,
  SetFollowUpReminder: 1,
  SetFollowUpReminders: 1,
  SnoozeMessage: 1,
  SnoozeMessages: 1,
  UnsnoozeMessage: 1,
  PrepareCompose: 1,
  CancelScheduledSend: 1,
  CountScheduledMessages: 0,
  DeleteDraft: 1,
  GetDraft: 1,
  GetPendingScheduledCount: 0,
  ListDrafts: 1,
  ListScheduledMessages: 2,
  PickFiles: 0,
  RescheduleMessage: 1,
  SaveDraft: 1,
  ScheduleSendMessage: 1,
  SendDraft: 1,
  SendMessage: 1,
  AnalyzeMessageSecurity: 1,
  CreateCalendar: 1,
  CreateEvent: 1,
  DeleteCalendar: 1,
  DeleteEvent: 1,
  GetEvent: 1,
  ListCalendars: 0,
  ListEventsInRange: 1,
  MoveEvent: 1,
  UpdateCalendar: 2,
  UpdateEvent: 2,
  UpdateSingleInstance: 2,
  ExportEventICS: 1,
  ExportEventToFile: 1,
  ImportICS: 1,
  ImportICSFromFile: 1,
  ParseICS: 1,
  ProcessInvitation: 3,
  RespondToInvitation: 1,
  ArchiveBoard: 1,
  ArchiveCompletedCards: 1,
  AssignCardLabel: 1,
  CreateBoard: 1,
  CreateBoardColumn: 1,
  CreateCard: 1,
  CreateCardLabel: 1,
  CreateChecklist: 1,
  CreateChecklistItem: 1,
  DeleteBoard: 1,
  DeleteBoardColumn: 1,
  DeleteCard: 1,
  DeleteCardLabel: 1,
  DeleteChecklist: 1,
  DeleteChecklistItem: 1,
  FilterCards: 1,
  GetBoard: 1,
  GetBoardStats: 1,
  GetCard: 1,
  GetCardByMessageID: 1,
  GetPlannerSettings: 0,
  ListArchivedCards: 1,
  ListBoards: 0,
  MoveCard: 1,
  RemoveCardLabel: 1,
  ReorderBoardColumns: 1,
  ReorderBoards: 1,
  RestoreBoard: 1,
  RestoreCard: 1,
  ToggleChecklistItem: 2,
  UpdateBoard: 2,
  UpdateBoardColumn: 2,
  UpdateCard: 2,
  UpdateCardLabel: 2,
  UpdatePlannerSettings: 1,
  CreateBoardFromTemplate: 1,
  CreateEmailCard: 1,
  ListBoardTemplates: 0,
  CreateRecurringTask: 1,
  DeleteRecurringTask: 1,
  ListRecurringTasks: 1,
  ToggleRecurringTask: 2,
  UpdateRecurringTask: 2,
  AddBoardMember: 1,
  AddTeamMember: 1,
  AddTicketNote: 1,
  AssignTicketTag: 3,
  BulkDeleteTickets: 1,
  BulkRestoreTickets: 1,
  BulkUpdateTickets: 1,
  CreateOutboundTicket: 1,
  CreateSharedInbox: 1,
  CreateTicketBoard: 1,
  CreateTicketTag: 1,
  DeleteSharedInbox: 2,
  DeleteTicket: 2,
  DeleteTicketBoard: 2,
  DeleteTicketTag: 2,
  GetTicketActivity: 2,
  GetTicketBoardCounts: 0,
  GetTicketDetail: 2,
  GetTicketMessages: 4,
  ListAllTicketBoards: 0,
  ListBoardMembers: 2,
  ListSharedInboxes: 2,
  ListTeamMembers: 1,
  ListTicketTags: 2,
  ListTickets: 1,
  RemoveBoardMember: 3,
  RemoveTeamMember: 2,
  RemoveTicketTag: 3,
  ReplyToTicket: 1,
  RestoreTicket: 2,
  TestSharedInboxConnection: 1,
  UpdateTicket: 1,
  UpdateTicketBoard: 1,
  ManualSyncTickets: 0,
  SendOutboundTicket: 1,
  SendTicketReply: 1,
  TriggerTicketReconcile: 0,
  StartComposingTicket: 2,
  StartViewingTicket: 2,
  StopComposingTicket: 2,
  StopViewingTicket: 0,
  GenerateAICardContent: 1,
  GenerateAIReply: 1,
  GetAIUsageInfo: 0,
  SuggestReply: 1,
  SuggestReplyOptions: 1,
};
