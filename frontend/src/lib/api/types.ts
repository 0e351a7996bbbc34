// Records exchanged with the back end. Keys are the JSON keys the back end writes and reads;
// timestamps travel as RFC 3339 text, 64-bit ids as JSON numbers. Optional request keys mean
// "leave unchanged" when absent.
//
// Records marked `TODO(fields)` are not pinned down yet: they carry the fields we know and
// an index signature so callers can read the rest until the owning module completes them.

/** RFC 3339 text. */
export type Timestamp = string;

// ---------------------------------------------------------------- shell and settings

export interface GeneralSettingsDTO {
  undoSendDelaySeconds: number;
  followUpDefaultDays: number;
}

export interface UpdateInfoDTO {
  updateAvailable: boolean;
  version: string;
  releaseNotes: string;
  mandatory: boolean;
  downloadUrl: string;
}

/** Saved window geometry; only the desktop host passes it. TODO(fields) */
export interface WindowState {
  [key: string]: unknown;
}

/** Objects of the window framework; they never come from the page. */
export type HostObject = never;

// ---------------------------------------------------------------- accounts

export type SecurityType = string;

export interface ServerSettings {
  host: string;
  port: number;
  security: SecurityType;
}

export interface AccountDTO {
  id: number;
  displayName: string;
  emailAddress: string;
  accountType: string;
  authMethod: string;
  oauthProvider?: string;
  imapSettings?: ServerSettings;
  pop3Settings?: ServerSettings;
  smtpSettings: ServerSettings;
  username: string;
  hostingPanel?: string;
  logoUrl?: string;
  isEnabled: boolean;
  sortOrder: number;
  signatureHtml: string;
  signatureText: string;
  teamId?: string;
  /** "personal", or "shared_inbox" for the hidden local account of a shared inbox. */
  accountPurpose: string;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface CreateAccountRequest {
  displayName: string;
  emailAddress: string;
  accountType: string;
  authMethod: string;
  oauthProvider?: string;
  imapSettings?: ServerSettings;
  pop3Settings?: ServerSettings;
  smtpSettings: ServerSettings;
  username: string;
  password: string;
  logoUrl?: string;
  isEnabled?: boolean;
  sortOrder?: number;
}

export interface UpdateAccountRequest {
  displayName?: string;
  emailAddress?: string;
  accountType?: string;
  authMethod?: string;
  oauthProvider?: string;
  imapSettings?: ServerSettings;
  pop3Settings?: ServerSettings;
  smtpSettings?: ServerSettings;
  username?: string;
  password?: string;
  logoUrl?: string;
  isEnabled?: boolean;
  sortOrder?: number;
  signatureHtml?: string;
  signatureText?: string;
}

export interface ProviderDetectionResult {
  name: string;
  oauthSupported: boolean;
  oauthProvider: string;
  passwordAllowed: boolean;
  incomingType: string;
  incomingHost: string;
  incomingPort: number;
  incomingSecurity: SecurityType;
  smtpHost: string;
  smtpPort: number;
  smtpSecurity: SecurityType;
  blocked: boolean;
  blockedReason: string;
}

export interface ConnectionTestRequest {
  host: string;
  port: number;
  security: SecurityType;
  protocol: 'imap' | 'pop3' | 'smtp';
  username: string;
  password: string;
  authMethod?: '' | 'xoauth2' | 'oauthbearer';
  accessToken?: string;
}

export interface ConnectionTestResult {
  success: boolean;
  message: string;
  errorDetail?: string;
}

export interface FetchCpanelAccountsRequest {
  cpanelUrl: string;
  username: string;
  password: string;
}

export interface CpanelEmailAccountDTO {
  email: string;
  domain: string;
}

export interface OAuthFlowResult {
  authUrl: string;
  state: string;
}

// ---------------------------------------------------------------- folders and sync

export type FolderType = 'inbox' | 'sent' | 'drafts' | 'trash' | 'junk' | 'archive' | 'normal';

export interface FolderDTO {
  id: number;
  accountId: number;
  name: string;
  fullPath: string;
  folderType: FolderType;
  parentId?: number;
  messageCount: number;
  unreadCount: number;
  sortOrder: number;
  isVisible: boolean;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export type SyncStatus =
  | 'idle'
  | 'connecting'
  | 'syncing_folders'
  | 'syncing_headers'
  | 'complete'
  | 'error';

export interface SyncProgressEvent {
  accountId: number;
  status: SyncStatus;
  folderPath?: string;
  currentCount: number;
  totalCount: number;
  message?: string;
  errorDetail?: string;
  errorType?: '' | 'oauth_expired';
}

// ---------------------------------------------------------------- messages

export interface AddressDTO {
  name: string;
  address: string;
}

export interface MessageListItemDTO {
  id: number;
  folderId: number;
  accountId: number;
  subject: string;
  from: AddressDTO;
  to: AddressDTO[] | null;
  date: Timestamp;
  size: number;
  previewText: string;
  isRead: boolean;
  isStarred: boolean;
  isAnswered: boolean;
  isPinned: boolean;
  hasAttachments: boolean;
  contentFetched: boolean;
  /** 0 is important mail; above 0 bulk mail of a kind. */
  category: number;
  /** 0 "Important", -1 "Other", else the split's id. */
  splitId: number;
  snoozedUntil?: Timestamp;
  followUpRemindAt?: Timestamp;
  followUpTriggeredAt?: Timestamp;
  scheduledSendAt?: Timestamp;
  updatedAt: Timestamp;
  movedAt: Timestamp;
}

export interface AttachmentDTO {
  id: number;
  messageId: number;
  filename: string;
  contentType: string;
  size: number;
  contentId?: string;
  isInline: boolean;
  filePath?: string;
}

export interface MessageDTO {
  id: number;
  folderId: number;
  accountId: number;
  messageId: string;
  uid: number;
  subject: string;
  from: AddressDTO;
  to: AddressDTO[] | null;
  cc: AddressDTO[] | null;
  bcc: AddressDTO[] | null;
  replyTo: AddressDTO[] | null;
  inReplyTo?: string;
  references?: string[];
  date: Timestamp;
  size: number;
  previewText: string;
  bodyText: string;
  bodyHtml: string;
  isRead: boolean;
  isStarred: boolean;
  isAnswered: boolean;
  isDraft: boolean;
  isDeleted: boolean;
  isPinned: boolean;
  hasAttachments: boolean;
  contentFetched: boolean;
  category: number;
  splitId: number;
  snoozedUntil?: Timestamp;
  followUpRemindAt?: Timestamp;
  followUpTriggeredAt?: Timestamp;
  scheduledSendAt?: Timestamp;
  attachments?: AttachmentDTO[];
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

interface MessageListFilters {
  limit: number;
  offset: number;
  /** "bulk", "personal", or "" for no filter. */
  categoryFilter: 'bulk' | 'personal' | '';
  /** "read", "unread", or "" for no filter. */
  readFilter: 'read' | 'unread' | '';
  hasAttachments: boolean;
  /** 0 lists without a split tab; -1 "Other"; else the split's id. */
  splitId: number;
}

export interface MessageListRequest extends MessageListFilters {
  folderId: number;
}

export interface UnifiedMessageListRequest extends MessageListFilters {
  folderType: string;
}

export interface MessageListResponse {
  messages: MessageListItemDTO[];
  totalCount: number;
  limit: number;
  offset: number;
}

export interface MessageStatsResult {
  similarInFolder: number;
  senderInFolder: number;
}

export interface UnifiedFolderCount {
  folderType: string;
  messageCount: number;
  unreadCount: number;
}

export interface BulkCountResult {
  total: number;
  unread: number;
}

export interface UpdateFlagsRequest {
  isRead?: boolean;
  isStarred?: boolean;
  isPinned?: boolean;
}

export interface SearchRequest {
  query: string;
  folderId?: number;
  accountId?: number;
  limit: number;
  offset: number;
  sortBy: 'date' | 'relevance' | string;
  sortOrder: 'asc' | 'desc';
}

/** A list row plus a snippet whose matches sit between "<mark>" and "</mark>" (plain text). */
export interface SearchResultItem extends MessageListItemDTO {
  snippet: string;
}

export interface SearchResponse {
  results: SearchResultItem[];
  totalCount: number;
}

// ---------------------------------------------------------------- cleanup

export interface SimilarMessagesResult {
  count: number;
  fromAddress: string;
  fromName: string;
  subject: string;
  messageIds: number[];
}

export interface SenderCleanupInfoDTO {
  fromAddress: string;
  fromName: string;
  senderInFolder: number;
  similarInFolder: number;
  subject: string;
}

export interface SenderSubjectGroupDTO {
  subject: string;
  count: number;
  oldestDate: Timestamp;
  newestDate: Timestamp;
  previewText: string;
  messageIds: number[];
}

export interface CleanupResultDTO {
  deletedCount: number;
}

export interface CleanupSelectedRequest {
  accountId: number;
  fromAddress: string;
  subjects: string[];
}

// ---------------------------------------------------------------- organisation

export interface SenderOverrideDTO {
  id: number;
  value: string;
  overrideType: string;
  targetCategory: number;
  createdAt: Timestamp;
}

export interface SetSenderOverrideRequest {
  value: string;
  overrideType: string;
  targetCategory: number;
}

export interface SplitFilterCondition {
  field: 'sender' | 'domain' | 'subject';
  operator: 'is' | 'contains';
  value: string;
}

export interface SplitFilter {
  conditions: SplitFilterCondition[];
}

export interface InboxSplitDTO {
  id: number;
  name: string;
  position: number;
  filters: SplitFilter[];
  icon: string;
  color: string;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface CreateInboxSplitRequest {
  name: string;
  filters: SplitFilter[];
  icon: string;
  color: string;
}

export interface UpdateSplitInfoRequest {
  name?: string;
  icon?: string;
  color?: string;
}

export interface ReorderSplitsRequest {
  splitIds: number[];
}

export interface AddFilterToSplitRequest {
  splitId: number;
  conditions: SplitFilterCondition[];
}

export interface AddFilterToCategoryRequest {
  conditions: SplitFilterCondition[];
  /** 0 for "Important", 1 for "Other". */
  targetCategory: number;
}

export interface SplitTabCountDTO {
  splitId: number;
  unreadCount: number;
  totalCount: number;
}

export interface FilterCondition {
  field: string;
  operator: string;
  value: string;
}

export interface FilterAction {
  type: string;
  value: string;
}

export interface FilterRuleDTO {
  id: number;
  accountId: number;
  name: string;
  isEnabled: boolean;
  sortOrder: number;
  stopProcessing: boolean;
  matchMode: string;
  conditions: FilterCondition[];
  actions: FilterAction[];
  exceptions: FilterCondition[];
  applyTo: string;
  matchCount: number;
  lastMatchedAt: Timestamp | null;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface CreateFilterRuleRequest {
  accountId: number;
  name: string;
  matchMode: string;
  conditions: FilterCondition[];
  actions: FilterAction[];
  exceptions: FilterCondition[];
  stopProcessing: boolean;
  applyTo: string;
}

export interface UpdateFilterRuleRequest {
  name?: string;
  isEnabled?: boolean;
  matchMode?: string;
  conditions?: FilterCondition[];
  actions?: FilterAction[];
  exceptions?: FilterCondition[];
  stopProcessing?: boolean;
  applyTo?: string;
}

export interface ReorderFilterRulesRequest {
  ruleIds: number[];
}

export interface FilterPreviewRequest {
  accountId: number;
  matchMode: string;
  conditions: FilterCondition[];
  exceptions: FilterCondition[];
}

export interface FilterPreviewResult {
  matchCount: number;
}

export interface ApplyFilterResult {
  matchedCount: number;
  appliedCount: number;
}

export interface SnoozeMessageRequest {
  messageId: number;
  untilTime: Timestamp;
}

export interface SnoozeMessagesRequest {
  messageIds: number[];
  untilTime: Timestamp;
}

export interface SetFollowUpRequest {
  messageId: number;
  remindAt: Timestamp;
}

export interface SetFollowUpsRequest {
  messageIds: number[];
  remindAt: Timestamp;
}

// ---------------------------------------------------------------- compose and send

export type ComposeType = 'new' | 'reply' | 'reply_all' | 'forward';

export interface PrepareComposeRequest {
  messageId: number;
  composeType: ComposeType;
}

export interface PrepareComposeResult {
  to?: AddressDTO[];
  cc?: AddressDTO[];
  subject: string;
  bodyText: string;
  bodyHtml?: string;
  inReplyTo?: string;
  references?: string[];
}

export interface AttachmentInput {
  filePath: string;
  filename: string;
  isInline?: boolean;
  contentId?: string;
}

export interface SendMessageRequest {
  accountId: number;
  to: AddressDTO[];
  cc: AddressDTO[];
  bcc: AddressDTO[];
  subject: string;
  bodyText: string;
  bodyHtml: string;
  inReplyTo?: string;
  references?: string[];
  attachments?: AttachmentInput[];
}

export interface SendMessageResult {
  success: boolean;
  messageId?: string;
  sentMessageId?: number;
  message: string;
}

export interface SaveDraftRequest extends SendMessageRequest {
  draftId?: number;
}

/** A draft: the whole message with its attachment list. */
export type DraftDTO = MessageDTO;

export interface ScheduleSendRequest extends SaveDraftRequest {
  sendAt: Timestamp;
}

export interface ScheduleSendResult {
  draftId: number;
  scheduledAt: Timestamp;
}

export interface RescheduleRequest {
  draftId: number;
  sendAt: Timestamp;
}

// ---------------------------------------------------------------- security

export type SecuritySeverity = 'danger' | 'warning' | 'info';

export interface SecurityWarning {
  type: string;
  severity: SecuritySeverity;
  title: string;
  description: string;
  context?: Record<string, string>;
}

export interface SecurityAnalysisResult {
  messageId: number;
  warnings: SecurityWarning[];
  maxSeverity: SecuritySeverity | '';
}

// ---------------------------------------------------------------- calendar

export interface CalendarDTO {
  id: number;
  accountId: number | null;
  name: string;
  color: string;
  isVisible: boolean;
  isDefault: boolean;
  position: number;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface EventReminderDTO {
  id: number;
  minutesBefore: number;
}

export interface EventAttendeeDTO {
  id: number;
  name: string;
  email: string;
  role: string;
  rsvpStatus: string;
  isOrganizer: boolean;
}

export interface EventDTO {
  id: number;
  calendarId: number;
  calendarName: string;
  calendarColor: string;
  uid: string;
  title: string;
  description: string;
  location: string;
  startTime: Timestamp;
  endTime: Timestamp;
  isAllDay: boolean;
  timezone: string;
  status: 'confirmed' | 'tentative' | 'cancelled' | string;
  rrule: string;
  isRecurring: boolean;
  parentEventId: number | null;
  organizerName: string;
  organizerEmail: string;
  sourceMessageId: number | null;
  reminders: EventReminderDTO[] | null;
  attendees: EventAttendeeDTO[] | null;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface CreateCalendarRequest {
  accountId?: number;
  name: string;
  color: string;
}

export interface UpdateCalendarRequest {
  name?: string;
  color?: string;
  isVisible?: boolean;
  isDefault?: boolean;
}

export interface CreateEventRequest {
  calendarId: number;
  title: string;
  description: string;
  location: string;
  startTime: Timestamp;
  endTime: Timestamp;
  isAllDay: boolean;
  timezone: string;
  rrule: string;
  reminderMinutes: number[];
}

export type UpdateEventRequest = Partial<CreateEventRequest>;

export interface MoveEventRequest {
  eventId: number;
  startTime: Timestamp;
  endTime: Timestamp;
}

export interface EventRangeRequest {
  calendarIds: number[];
  start: Timestamp;
  end: Timestamp;
}

export interface ICSParseResult {
  events: EventDTO[];
  method: string;
  rawIcs: string;
}

export interface ICSImportRequest {
  calendarId: number;
  icsData: string;
}

export interface RSVPRequest {
  eventId: number;
  status: string;
  accountId: number;
}

// ---------------------------------------------------------------- planner

export interface OnEnterAction {
  type: string;
  [key: string]: unknown;
}

export interface LabelDTO {
  id: number;
  boardId: number;
  name: string;
  color: string;
  createdAt: Timestamp;
}

export interface ChecklistItemDTO {
  id: number;
  checklistId: number;
  text: string;
  isChecked: boolean;
  position: number;
  createdAt: Timestamp;
}

export interface ChecklistDTO {
  id: number;
  cardId: number;
  title: string;
  position: number;
  items: ChecklistItemDTO[];
  createdAt: Timestamp;
}

export interface EmailCardMeta {
  subject: string;
  from: string;
  date: Timestamp;
  preview: string;
  isRead: boolean;
  starred: boolean;
}

export interface CardDTO {
  id: number;
  columnId: number;
  cardType: string;
  title: string;
  description: string;
  color: string;
  priority: string;
  position: number;
  dueDate: Timestamp | null;
  isCompleted: boolean;
  completedAt: Timestamp | null;
  isArchived: boolean;
  archivedAt: Timestamp | null;
  messageId: number | null;
  emailMeta?: EmailCardMeta;
  labels: LabelDTO[];
  checklists: ChecklistDTO[];
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface ColumnDTO {
  id: number;
  boardId: number;
  name: string;
  color: string;
  position: number;
  wipLimit: number;
  onEnterAction: OnEnterAction;
  autoArchiveDays: number;
  cards: CardDTO[];
  cardCount: number;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface BoardDTO {
  id: number;
  name: string;
  description: string;
  icon: string;
  color: string;
  position: number;
  isArchived: boolean;
  archivedAt: Timestamp | null;
  templateId: string;
  columns: ColumnDTO[];
  labels: LabelDTO[];
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

export interface CreateBoardRequest {
  name: string;
  description: string;
  icon: string;
  color: string;
}

export interface UpdateBoardRequest {
  name?: string;
  description?: string;
  icon?: string;
  color?: string;
  isArchived?: boolean;
}

export interface CreateColumnRequest {
  boardId: number;
  name: string;
  color: string;
  wipLimit: number;
}

export interface UpdateColumnRequest {
  name?: string;
  color?: string;
  wipLimit?: number;
  onEnterAction?: OnEnterAction;
  autoArchiveDays?: number;
}

export interface CreateCardRequest {
  columnId: number;
  title: string;
  description: string;
  color: string;
  priority: string;
  dueDate?: Timestamp;
}

export interface UpdateCardRequest {
  title?: string;
  description?: string;
  color?: string;
  priority?: string;
  dueDate?: Timestamp;
  isCompleted?: boolean;
}

export interface MoveCardRequest {
  cardId: number;
  columnId: number;
  position: number;
}

export interface ReorderBoardsRequest {
  boardIds: number[];
}

export interface ReorderColumnsRequest {
  columnIds: number[];
}

export interface CreateLabelRequest {
  boardId: number;
  name: string;
  color: string;
}

export interface UpdateLabelRequest {
  name?: string;
  color?: string;
}

export interface LabelAssignmentRequest {
  cardId: number;
  labelId: number;
}

export interface CreateChecklistRequest {
  cardId: number;
  title: string;
}

export interface CreateChecklistItemRequest {
  checklistId: number;
  text: string;
}

export interface CardFilterRequest {
  boardId: number;
  labelIds: number[];
  priority: string;
  cardType: string;
  hasDueDate?: boolean;
  overdue?: boolean;
}

export interface ColumnStats {
  columnId: number;
  name: string;
  cardCount: number;
}

export interface BoardStatsDTO {
  totalCards: number;
  completedCards: number;
  overdueCards: number;
  cardsByColumn: ColumnStats[];
  cardsByPriority: Record<string, number>;
}

export interface PlannerSettingsDTO {
  archivedCardDeleteDays: number;
  archivedBoardDeleteDays: number;
}

export interface TemplateColumn {
  name: string;
  color: string;
  wipLimit: number;
  onEnterAction: OnEnterAction;
}

export interface TemplateLabel {
  name: string;
  color: string;
}

export interface BoardTemplate {
  id: string;
  name: string;
  description: string;
  icon: string;
  color: string;
  columns: TemplateColumn[];
  labels: TemplateLabel[];
}

export interface CreateBoardFromTemplateRequest {
  templateId: string;
  boardName: string;
  description: string;
  columnNames?: string[];
  labelNames?: string[];
}

export interface CreateEmailCardRequest {
  columnId: number;
  messageId: number;
}

export interface CreateRecurringTaskRequest {
  boardId: number;
  columnId: number;
  titleTemplate: string;
  description: string;
  color: string;
  priority: string;
  creationDay: number;
  dueDay: number;
  dueMonthOffset: number;
  labelIds: number[];
}

export interface UpdateRecurringTaskRequest {
  columnId?: number;
  titleTemplate?: string;
  description?: string;
  color?: string;
  priority?: string;
  creationDay?: number;
  dueDay?: number;
  dueMonthOffset?: number;
  isActive?: boolean;
  labelIds?: number[];
}

export interface RecurringTaskDTO {
  id: number;
  boardId: number;
  columnId: number;
  columnName: string;
  titleTemplate: string;
  description: string;
  color: string;
  priority: string;
  creationDay: number;
  dueDay: number;
  dueMonthOffset: number;
  locale: string;
  isActive: boolean;
  labelIds: number[];
  lastCreatedMonth: string;
  nextTitle: string;
  /** YYYY-MM-DD */
  nextCreationDate: string;
  createdAt: Timestamp;
  updatedAt: Timestamp;
}

// ---------------------------------------------------------------- team and tickets

export interface TicketBoardDTO {
  id: number;
  teamId: string;
  name: string;
  icon: string;
  color: string;
  autoResolveDays: number;
  createdAt: Timestamp;
}

export interface TeamBoardsDTO {
  teamId: string;
  teamName: string;
  isOwner: boolean;
  boards: TicketBoardDTO[];
}

export interface SharedInboxDTO {
  id: number;
  boardId: number;
  emailAddress: string;
  displayName: string;
  imapHost: string;
  imapPort: number;
  imapEncryption: string;
  smtpHost: string;
  smtpPort: number;
  smtpEncryption: string;
  autoTicket: boolean;
  lastSyncedAt: Timestamp | null;
}

export interface AssigneeDTO {
  id: number;
  name: string;
}

export interface TicketTagDTO {
  id: number;
  boardId: number;
  name: string;
  color: string;
}

export interface TicketListItemDTO {
  id: number;
  boardId: number;
  ticketNumber: number;
  subject: string;
  status: string;
  priority: string;
  origin: string;
  externalEmail: string;
  externalName: string;
  assignedTo: AssigneeDTO | null;
  inboxEmail: string;
  tags: TicketTagDTO[];
  lastMessageAt: Timestamp;
  deletedAt: Timestamp | null;
  createdAt: Timestamp;
}

export interface TicketListResponse {
  tickets: TicketListItemDTO[];
  total: number;
}

export interface TicketDTO {
  id: number;
  boardId: number;
  sharedInboxId: number;
  ticketNumber: number;
  subject: string;
  status: string;
  priority: string;
  origin: string;
  externalEmail: string;
  externalName: string;
  assignedTo: AssigneeDTO | null;
  createdBy: number | null;
  lastMessageAt: Timestamp;
  deletedAt: Timestamp | null;
  createdAt: Timestamp;
}

export interface TicketMessageDTO {
  id: number;
  ticketId: number;
  direction: string;
  fromEmail: string;
  fromName: string;
  bodyHtml: string | null;
  bodyText: string | null;
  sentBy: number | null;
  sentByName: string;
  hasAttachments: boolean;
  createdAt: Timestamp;
}

export interface TicketEventDTO {
  id: number;
  ticketId: number;
  actorName: string;
  eventType: string;
  oldValue: string | null;
  newValue: string | null;
  createdAt: Timestamp;
}

export interface TicketActivityDTO {
  ticketId: number;
  teamMemberId: number;
  memberName: string;
  /** "composing" shows as replying; anything else as viewing. */
  activity: string;
}

export interface TicketDetailDTO {
  ticket: TicketDTO;
  messages: TicketMessageDTO[];
  events: TicketEventDTO[];
  tags: TicketTagDTO[];
  activity: TicketActivityDTO[];
}

export interface BoardCountsDTO {
  counts: Record<string, number>;
  total: number;
}

export interface TeamMemberDTO {
  id: number;
  type: 'email' | 'domain';
  value: string;
  name: string;
}

export interface CreateTicketBoardRequest {
  teamId: string;
  name: string;
  icon: string;
  color: string;
  autoResolveDays: number;
}

export interface UpdateTicketBoardRequest extends CreateTicketBoardRequest {
  boardId: number;
}

export interface AddBoardMemberRequest {
  teamId: string;
  boardId: number;
  teamMemberId: number;
  role: string;
}

export interface CreateSharedInboxRequest {
  teamId: string;
  boardId: number;
  emailAddress: string;
  displayName: string;
  imapHost: string;
  imapPort: number;
  imapEncryption: string;
  smtpHost: string;
  smtpPort: number;
  smtpEncryption: string;
  username: string;
  password: string;
  autoTicket: boolean;
}

export interface TicketListRequest {
  teamId: string;
  boardId: number;
  status: string;
  assignedTo: string;
  inboxId: number;
  search: string;
  offset: number;
  limit: number;
}

export interface CreateOutboundTicketRequest {
  teamId: string;
  boardId: number;
  inboxId: number;
  to: string;
  toName: string;
  subject: string;
  bodyHtml: string;
  bodyText: string;
  priority: string;
}

/** A new conversation sent through the shared inbox's own SMTP server. */
export type CreateOutboundWithSMTPRequest = CreateOutboundTicketRequest;

export interface UpdateTicketRequest {
  teamId: string;
  ticketId: number;
  status?: string;
  priority?: string;
  assignedTo?: number;
}

export interface TicketReplyRequest {
  teamId: string;
  ticketId: number;
  bodyHtml: string;
  bodyText: string;
}

export type TicketNoteRequest = TicketReplyRequest;

/** A reply sent through the shared inbox's own SMTP server. */
export interface TicketReplyWithSMTPRequest extends TicketReplyRequest {
  inboxId: number;
  toEmail: string;
  toName: string;
  subject: string;
  inReplyTo?: string;
  references?: string[];
}

export interface CreateTagRequest {
  teamId: string;
  boardId: number;
  name: string;
  color: string;
}

export interface BulkUpdateTicketsRequest {
  teamId: string;
  ticketIds: number[];
  status?: string;
  priority?: string;
  assignedTo?: number;
}

export interface BulkTicketIDsRequest {
  teamId: string;
  ticketIds: number[];
}

export interface AddTeamMemberRequest {
  teamId: string;
  type: 'email' | 'domain';
  value: string;
  name: string;
}

/** A body the back end forwards from the online service unchanged. */
export type RawJSON = unknown;

// ---------------------------------------------------------------- AI

export interface AIUsageInfo {
  current: number;
  limit: number;
  plan: string;
}

export interface SuggestReplyOptionsRequest {
  messageId: number;
}

export interface SuggestReplyOptionsResponse {
  options: string[];
}

export interface SuggestReplyRequest {
  messageId: number;
  selectedOption: string;
}

export interface SuggestReplyResponse {
  replyHtml: string;
}

export type AIReplyStyle = 'formal' | 'casual' | 'friendly' | 'professional' | 'concise';

export interface AIReplyHistoryEntry {
  role: 'user' | 'assistant';
  content: string;
}

export interface GenerateAIReplyRequest {
  messageId: number;
  userInstruction: string;
  style?: AIReplyStyle;
  history?: AIReplyHistoryEntry[];
}

export interface GenerateAIReplyResponse {
  replyHtml: string;
}

export interface AICardContentResult {
  title: string;
  description: string;
}
