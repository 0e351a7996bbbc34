// Wires the page together once: events to stores, the shell's commands and shortcuts, and
// the first loads. Components then only read stores.
import { probeAccess } from '../api/client';
import { events } from '../api/events';
import { commands } from '../commands/registry.svelte';
import { i18n, t } from '../i18n/i18n.svelte';
import type { ModuleDefinition } from '../modules/modules';
import { shortcuts } from '../shortcuts/shortcuts';
import { accounts, type AccountsStore } from '../stores/accounts.svelte';
import { calendar } from '../stores/calendar.svelte';
import { later } from '../stores/later.svelte';
import { mail } from '../stores/mail.svelte';
import { messages } from '../stores/messages.svelte';
import { notices } from '../stores/notices.svelte';
import { settings } from '../stores/settings.svelte';
import { shell, type ShellStore } from '../stores/shell.svelte';
import { tickets } from '../stores/tickets.svelte';
import { update } from '../stores/update.svelte';
import { access } from './access.svelte';
import { quit } from './quit.svelte';
import { setupShell } from './setup';

/** The access token of the start URL is traded for a cookie by the server; keep it out of history. */
export function forgetStartToken(loc: Location = location, hist: History = history): void {
  const url = new URL(loc.href);
  if (!url.searchParams.has('token')) return;
  url.searchParams.delete('token');
  hist.replaceState(hist.state, '', url.pathname + url.search + url.hash);
}

/** A click on a new-mail notification: Mail, at the inbox of that account. */
export function openAccountInbox(shell: ShellStore, accounts: AccountsStore, accountId: number): void {
  shell.setActiveModule('mail');
  shell.rememberMailLocation({
    accountId,
    folderId: accounts.inboxOf(accountId)?.id ?? null,
    unifiedType: null,
    splitId: 0,
  });
}

/**
 * Wires the page once it knows it has access. Without access (opened without its address) it
 * starts nothing, so no stream or load keeps retrying; the page shows how to get in instead.
 */
export async function startApp(modules: readonly ModuleDefinition[]): Promise<void> {
  forgetStartToken();
  access.watch(events);
  if (!(await probeAccess())) return;
  accounts.connect(events);
  messages.connect(events);
  calendar.connect(events);
  tickets.connect(events);
  update.connect(events);
  events.on('notification:clicked', ({ accountId }) => openAccountInbox(shell, accounts, accountId));
  // Without a desktop notification server new mail is announced here, with the same way in.
  events.on('notification:shown', ({ title, body, userData }) => {
    const accountId = userData?.accountId;
    notices.push('info', `${title}: ${body}`, {
      action:
        typeof accountId === 'number'
          ? { label: t('toast.open'), run: () => openAccountInbox(shell, accounts, accountId) }
          : undefined,
    });
  });
  // Scheduled mail goes out whatever the user is looking at, so the shell tells of it.
  const noSubject = (s: string) => s || t('message.noSubject');
  events.on('scheduled:sent', (ev) => notices.push('success', t('sendLater.sentNotice', { subject: noSubject(ev.subject) })));
  events.on('scheduled:failed', (ev) =>
    notices.push('error', t('sendLater.failedNotice', { subject: noSubject(ev.subject), error: ev.error })),
  );
  // Follow-ups come due and scheduled mail goes out whatever module is shown.
  later.connect(events, {
    shown: () => (mail.place?.kind === 'later' && !mail.search ? mail.place.view : null),
    reload: () => mail.reload(),
    openView: (view) => {
      shell.setActiveModule('mail');
      mail.closeMessage();
      mail.show({ kind: 'later', view, folderType: '' });
    },
  });
  events.connect();

  setupShell({ shell, commands, shortcuts, i18n, quit, accounts, modules });
  shortcuts.attach(window);

  void accounts.load();
  void messages.loadCounts();
  void settings.load();
  void later.load();
}
