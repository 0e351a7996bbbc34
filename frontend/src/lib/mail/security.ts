// How a security finding is put to the user: which of our texts explains it, and which of its
// particulars are shown as evidence. The particulars come from the mail itself (a link's text, an
// attachment's name, a display name), so they are treated as hostile: shown only as text, with
// direction overrides and invisible characters made visible and the length bounded.
import type { SecurityAnalysisResult, SecuritySeverity, SecurityWarning } from '../api/types';

const kSeverityRank: Record<SecuritySeverity, number> = { info: 1, warning: 2, danger: 3 };

/** The highest severity among the warnings; the record's own figure is not trusted blindly. */
export function highestSeverity(result: SecurityAnalysisResult | null | undefined): SecuritySeverity | null {
  let best: SecuritySeverity | null = null;
  for (const w of result?.warnings ?? []) {
    if (!(w.severity in kSeverityRank)) continue;
    if (!best || kSeverityRank[w.severity] > kSeverityRank[best]) best = w.severity;
  }
  return best;
}

/** Most severe first; findings of one severity keep the analyser's order. */
export function sortedWarnings(warnings: readonly SecurityWarning[]): SecurityWarning[] {
  return warnings
    .map((w, i) => ({ w, i }))
    .sort((a, b) => (kSeverityRank[b.w.severity] ?? 0) - (kSeverityRank[a.w.severity] ?? 0) || a.i - b.i)
    .map(({ w }) => w);
}

// Our catalogue knows these finding types; another type (a newer back end) is shown with the
// record's own English title and description.
const kKnownTypes = new Set([
  'sender_mismatch',
  'suspicious_link',
  'homograph',
  'shortened_url',
  'ip_based_url',
  'cloud_hosting_link',
  'disguised_executable',
  'dangerous_attachment',
  'html_attachment',
  'archive_attachment',
  'svg_attachment',
  'email_file_attachment',
  'office_macro_confirmed',
  'office_macro_risk',
  'dangerous_archive_entry',
  'dnsbl_listed',
]);

/**
 * The catalogue entry under "security.types" for a finding, or null for a type we do not know.
 * One type can stand for several findings; the context tells them apart.
 */
export function warningTextKey(w: SecurityWarning): string | null {
  if (!kKnownTypes.has(w.type)) return null;
  const c = w.context ?? {};
  switch (w.type) {
    case 'sender_mismatch':
      return 'replyToDomain' in c ? 'sender_mismatch_replyTo' : w.type;
    case 'dangerous_attachment':
      if ('innerExtension' in c && !('extensionTypeKey' in c)) return 'dangerous_attachment_double_extension';
      if (!('extension' in c) && !('innerExtension' in c)) return 'dangerous_attachment_content_type';
      return w.type;
    case 'disguised_executable':
      return 'entries' in c ? 'disguised_executable_archive' : w.type;
    case 'dnsbl_listed':
      return c.variant === 'dnsbl_spf_fail' ? 'dnsbl_listed_dnsbl_spf_fail' : w.type;
    default:
      return w.type;
  }
}

/** One particular of a finding: the catalogue key of its label under "security.evidence", and its value. */
export interface Evidence {
  label: string;
  value: string;
  /** For type keys ("executable_program"...): the value is a key under "security.fileTypes". */
  translated?: 'fileTypes' | 'spf';
}

type Field = [contextKey: string, label: string, translated?: Evidence['translated']];

// What a user needs to see to judge each finding, in the order it reads best.
const kEvidence: Record<string, Field[]> = {
  sender_mismatch: [
    ['displayedSender', 'displayedSender'],
    ['actualSender', 'actualSender'],
  ],
  sender_mismatch_replyTo: [
    ['fromAddress', 'fromAddress'],
    ['replyToAddress', 'replyToAddress'],
  ],
  suspicious_link: [
    ['displayedDomain', 'displayedDomain'],
    ['actualDomain', 'actualDomain'],
    ['actualUrl', 'actualUrl'],
  ],
  homograph: [
    ['decodedDomain', 'decodedDomain'],
    ['punycode', 'punycode'],
    ['actualUrl', 'actualUrl'],
  ],
  shortened_url: [
    ['shortenerDomain', 'shortenerDomain'],
    ['actualUrl', 'actualUrl'],
  ],
  ip_based_url: [
    ['ipAddress', 'ipAddress'],
    ['actualUrl', 'actualUrl'],
  ],
  cloud_hosting_link: [
    ['hostname', 'hostname'],
    ['hostingSuffix', 'hostingSuffix'],
    ['actualUrl', 'actualUrl'],
  ],
  disguised_executable: [
    ['file', 'file'],
    ['apparentTypeKey', 'apparentType', 'fileTypes'],
    ['realTypeKey', 'realType', 'fileTypes'],
    ['outerExtension', 'realExtension'],
  ],
  disguised_executable_archive: [
    ['file', 'archive'],
    ['entries', 'entries'],
  ],
  dangerous_archive_entry: [
    ['file', 'archive'],
    ['entries', 'entries'],
  ],
  dangerous_attachment: [
    ['file', 'file'],
    ['extensionTypeKey', 'realType', 'fileTypes'],
    ['extension', 'extension'],
  ],
  dangerous_attachment_double_extension: [
    ['file', 'file'],
    ['innerExtension', 'apparentExtension'],
    ['outerExtension', 'realExtension'],
  ],
  dnsbl_listed: [
    ['senderIP', 'senderIP'],
    ['dnsblZone', 'dnsblZone'],
    ['dnsblLevel', 'dnsblLevel'],
    ['returnPathDomain', 'returnPathDomain'],
    ['spfResult', 'spfResult', 'spf'],
  ],
};
kEvidence.dnsbl_listed_dnsbl_spf_fail = kEvidence.dnsbl_listed;

/** The evidence rows of a finding; every other attachment finding shows its file. */
export function warningEvidence(w: SecurityWarning): Evidence[] {
  const c = w.context ?? {};
  const key = warningTextKey(w);
  const fields: Field[] = (key && kEvidence[key]) || [['file', 'file']];
  const out: Evidence[] = [];
  for (const [name, label, translated] of fields) {
    const value = c[name];
    if (typeof value !== 'string' || value === '') continue;
    out.push(translated ? { label, value, translated } : { label, value });
  }
  return out;
}

/**
 * The characters of a look-alike host that are not plain ASCII, each with its code point, so the
 * user sees which letter is not what it seems ("а U+0430").
 */
export function unusualCharacters(host: string): string[] {
  const seen = new Set<string>();
  for (const ch of host) {
    const cp = ch.codePointAt(0) ?? 0;
    if (cp > 0x7e || cp < 0x20) seen.add(`${visibleText(ch)} U+${cp.toString(16).toUpperCase().padStart(4, '0')}`);
  }
  return [...seen];
}

// Characters that change the direction of the text around them or take no space at all: in a
// host or a file name they only serve to hide what it really says (exe.pdf shown as fdp.exe).
const kHidden = /[\u0000-\u001f\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2069\ufeff]/gu;

const kMaxEvidence = 160;

/** Evidence as the user should see it: hidden characters named, at most `max` characters long. */
export function visibleText(value: string, max = kMaxEvidence): string {
  const shown = value.replace(kHidden, (ch) => `[U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}]`);
  const chars = [...shown];
  if (chars.length <= max) return shown;
  // Both ends matter: a URL's host is at its start, a host's registered name at its end.
  const head = Math.ceil((max - 1) * 0.6);
  const tail = max - 1 - head;
  return `${chars.slice(0, head).join('')}…${chars.slice(chars.length - tail).join('')}`;
}

/** The context made safe to fill into a translated sentence. */
export function visibleContext(w: SecurityWarning): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(w.context ?? {})) if (typeof v === 'string') out[k] = visibleText(v, 80);
  return out;
}
