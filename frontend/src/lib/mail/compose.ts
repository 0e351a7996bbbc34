// The message being written, as the editor holds it (address fields as typed text), and the
// conversions to and from what the back end takes and gives.
import type { AddressDTO, AttachmentInput, ComposeType, MessageDTO, PrepareComposeResult, SendMessageRequest } from '../api/types';

export interface ComposeDraft {
  accountId: number;
  composeType: ComposeType;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  bodyText: string;
  inReplyTo?: string;
  references?: string[];
  attachments: AttachmentInput[];
  /** The stored draft this message was saved as, once saved. */
  draftId?: number;
  followUp: boolean;
  followUpDays: number;
}

export function blankDraft(accountId: number, followUpDays = 3): ComposeDraft {
  return {
    accountId,
    composeType: 'new',
    to: '',
    cc: '',
    bcc: '',
    subject: '',
    bodyText: '',
    attachments: [],
    followUp: false,
    followUpDays,
  };
}

export function formatAddress(a: AddressDTO): string {
  if (!a.name || a.name === a.address) return a.address;
  // A name with a comma or quote must stay one entry when the text is parsed back.
  const name = /[",<>;]/.test(a.name) ? `"${a.name.replace(/["\\]/g, '\\$&')}"` : a.name;
  return `${name} <${a.address}>`;
}

export function formatAddresses(list: readonly AddressDTO[] | null | undefined): string {
  return (list ?? []).map(formatAddress).join(', ');
}

/** Splits at commas and semicolons outside quotes and angle brackets. */
function splitEntries(text: string): string[] {
  const out: string[] = [];
  let cur = '';
  let quoted = false;
  let angle = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\' && quoted && i + 1 < text.length) {
      cur += c + text[++i];
      continue;
    }
    if (c === '"') quoted = !quoted;
    else if (c === '<' && !quoted) angle = true;
    else if (c === '>' && !quoted) angle = false;
    if ((c === ',' || c === ';') && !quoted && !angle) {
      out.push(cur);
      cur = '';
    } else cur += c;
  }
  out.push(cur);
  return out.map((s) => s.trim()).filter((s) => s !== '');
}

const kAddressPattern = /^[^\s@<>()",;]+@[^\s@<>()",;]+$/;

export interface ParsedAddresses {
  addresses: AddressDTO[];
  /** Entries that are not an address, as typed. */
  invalid: string[];
}

/** "Ana <ana@x.test>, bo@y.test" → two addresses; entries that are not addresses are reported. */
export function parseAddresses(text: string): ParsedAddresses {
  const addresses: AddressDTO[] = [];
  const invalid: string[] = [];
  for (const entry of splitEntries(text)) {
    const m = /^(.*?)<([^<>]*)>$/.exec(entry);
    let name = '';
    let address = entry;
    if (m) {
      name = m[1].trim();
      address = m[2].trim();
      if (name.startsWith('"') && name.endsWith('"') && name.length >= 2) name = name.slice(1, -1).replace(/\\(.)/g, '$1');
    }
    if (kAddressPattern.test(address)) addresses.push({ name, address });
    else invalid.push(entry);
  }
  return { addresses, invalid };
}

/** The part of an address field being typed: what follows the last separator. */
export function currentEntry(text: string): string {
  const entries = text.split(/[,;]/);
  return entries[entries.length - 1].trim();
}

/** Replaces the entry being typed with a chosen address and starts the next one. */
export function completeEntry(text: string, chosen: AddressDTO): string {
  const cut = Math.max(text.lastIndexOf(','), text.lastIndexOf(';'));
  const head = cut >= 0 ? text.slice(0, cut + 1) + ' ' : '';
  return `${head}${formatAddress(chosen)}, `;
}

export function draftFromPrepared(accountId: number, type: ComposeType, prepared: PrepareComposeResult, followUpDays = 3): ComposeDraft {
  return {
    ...blankDraft(accountId, followUpDays),
    composeType: type,
    to: formatAddresses(prepared.to),
    cc: formatAddresses(prepared.cc),
    subject: prepared.subject ?? '',
    bodyText: prepared.bodyText ?? '',
    inReplyTo: prepared.inReplyTo,
    references: prepared.references,
  };
}

/** A stored draft back into the editor. */
export function draftFromStored(message: MessageDTO, followUpDays = 3): ComposeDraft {
  return {
    ...blankDraft(message.accountId, followUpDays),
    composeType: message.inReplyTo ? 'reply' : 'new',
    to: formatAddresses(message.to),
    cc: formatAddresses(message.cc),
    bcc: formatAddresses(message.bcc),
    subject: message.subject ?? '',
    bodyText: message.bodyText ?? '',
    inReplyTo: message.inReplyTo || undefined,
    references: message.references?.length ? message.references : undefined,
    attachments: (message.attachments ?? [])
      .filter((a) => a.filePath)
      .map((a) => ({ filePath: a.filePath as string, filename: a.filename })),
    draftId: message.id,
  };
}

export class AddressError extends Error {
  constructor(readonly entries: string[]) {
    super(entries.join(', '));
    this.name = 'AddressError';
  }
}

/** The request for sending or saving; addresses that do not parse fail with `AddressError`. */
export function toRequest(draft: ComposeDraft): SendMessageRequest {
  const fields = [draft.to, draft.cc, draft.bcc].map(parseAddresses);
  const invalid = fields.flatMap((f) => f.invalid);
  if (invalid.length > 0) throw new AddressError(invalid);
  const [to, cc, bcc] = fields.map((f) => f.addresses);
  return {
    accountId: draft.accountId,
    to,
    cc,
    bcc,
    subject: draft.subject,
    bodyText: draft.bodyText,
    // The editor writes plain text; the HTML part is left to the message builder.
    bodyHtml: '',
    inReplyTo: draft.inReplyTo || undefined,
    references: draft.references?.length ? draft.references : undefined,
    attachments: draft.attachments.length ? draft.attachments : undefined,
  };
}

export function recipientCount(draft: ComposeDraft): number {
  return [draft.to, draft.cc, draft.bcc].reduce((n, f) => n + parseAddresses(f).addresses.length, 0);
}

/** Whether the user wrote anything worth keeping compared with how the editor opened. */
export function isChanged(draft: ComposeDraft, initial: ComposeDraft): boolean {
  const keys: (keyof ComposeDraft)[] = ['to', 'cc', 'bcc', 'subject', 'bodyText'];
  return keys.some((k) => draft[k] !== initial[k]) || draft.attachments.length !== initial.attachments.length;
}

/** The file name of a path (either separator), for attachments picked or dropped by path. */
export function baseName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

/** The local paths among the URIs of a drop ("text/uri-list": one per line, # starts a comment). */
export function droppedPaths(uriList: string): string[] {
  const out: string[] = [];
  for (const line of uriList.split(/\r?\n/)) {
    const s = line.trim();
    if (!s || s.startsWith('#') || !s.startsWith('file://')) continue;
    try {
      const url = new URL(s);
      if (url.host !== '' && url.host !== 'localhost') continue;
      out.push(decodeURIComponent(url.pathname));
    } catch {
      // not a URI: skip it
    }
  }
  return out;
}
