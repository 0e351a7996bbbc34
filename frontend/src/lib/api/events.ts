// The back end's events, as one Server-Sent Events stream on /api/events. One EventSource for
// the whole page; stores subscribe by event name and get typed payloads.
import { probeAccess } from './client';
import type { SyncProgressEvent, TicketActivityDTO } from './types';

export interface EventMap {
  'sync:progress': SyncProgressEvent;
  'folders:updated': { accountId: number };
  'messages:updated': { folderId: number } | { folderType: string };
  'prefetch:complete': number[];
  'snooze:expired': { messageIds: number[]; folderIds: number[] };
  'followup:triggered': { messageIds: number[]; folderIds: number[] };
  'followup:cancelled': { messageIds: number[] };
  'scheduled:sent': { messageId: number; subject: string; accountId: number };
  'scheduled:failed': { messageId: number; subject: string; accountId: number; error: string };
  'scheduled:batch_complete': { sent: number; failed: number };
  'message:sent': { accountId: number; messageId: string };
  'calendar:reminder': { eventId: number; eventTitle: string; startTime: string };
  'update:available': { version: string; releaseNotes: string; mandatory: boolean };
  'update:progress': { version: string; percent: number };
  'update:applying': { version: string };
  'update:restarting': { version: string };
  'update:error': { error: string };
  'ticket:activity:changed': TicketActivityDTO[];
  'notification:clicked': { accountId: number };
  // New mail announced inside the page when the desktop has no notification server.
  'notification:shown': { identifier: string; title: string; body: string; userData: { accountId?: number; type?: string } };
}

export type EventName = keyof EventMap;
export type EventHandler<E extends EventName> = (payload: EventMap[E]) => void;

export const eventNames: readonly EventName[] = [
  'sync:progress',
  'folders:updated',
  'messages:updated',
  'prefetch:complete',
  'snooze:expired',
  'followup:triggered',
  'followup:cancelled',
  'scheduled:sent',
  'scheduled:failed',
  'scheduled:batch_complete',
  'message:sent',
  'calendar:reminder',
  'update:available',
  'update:progress',
  'update:applying',
  'update:restarting',
  'update:error',
  'ticket:activity:changed',
  'notification:clicked',
  'notification:shown',
];

export type ConnectionState = 'idle' | 'connecting' | 'open' | 'retrying';

const kMinRetryMs = 1000;
const kMaxRetryMs = 30000;

interface SourceLike {
  readonly readyState: number;
  onopen: ((ev: Event) => unknown) | null;
  onerror: ((ev: Event) => unknown) | null;
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  close(): void;
}

export type SourceFactory = (url: string) => SourceLike;
/** Asked before each reconnect: false when the page has no access, so retrying cannot help. */
export type AccessProbe = () => Promise<boolean>;

/**
 * Owns the stream. The browser reconnects by itself after a dropped connection; when it gives
 * up (the stream answered with an error status, for example while the back end restarts) we
 * open a new one after a growing pause, unless the page has no access. After close() (the user
 * quit) nothing reconnects.
 */
export class EventStream {
  private current: ConnectionState = 'idle';
  private readonly stateListeners = new Set<(state: ConnectionState) => void>();
  private source: SourceLike | null = null;
  private retryMs = kMinRetryMs;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly handlers = new Map<EventName, Set<(payload: unknown) => void>>();
  private readonly makeSource: SourceFactory;
  private readonly url: string;
  private readonly mayReconnect: AccessProbe;
  /** Bumped by close(), so a reconnect decided before it is dropped. */
  private generation = 0;

  constructor(
    url = '/api/events',
    makeSource: SourceFactory = (u) => new EventSource(u),
    mayReconnect: AccessProbe = probeAccess,
  ) {
    this.url = url;
    this.makeSource = makeSource;
    this.mayReconnect = mayReconnect;
  }

  get state(): ConnectionState {
    return this.current;
  }

  /** Follows the connection (for an "offline" notice); returns the unsubscribe function. */
  onState(listener: (state: ConnectionState) => void): () => void {
    this.stateListeners.add(listener);
    return () => this.stateListeners.delete(listener);
  }

  private set state(next: ConnectionState) {
    if (next === this.current) return;
    this.current = next;
    for (const listener of this.stateListeners) listener(next);
  }

  on<E extends EventName>(name: E, handler: EventHandler<E>): () => void {
    let set = this.handlers.get(name);
    if (!set) {
      set = new Set();
      this.handlers.set(name, set);
    }
    const h = handler as (payload: unknown) => void;
    set.add(h);
    return () => set.delete(h);
  }

  /** Delivers one event to its subscribers; a failing subscriber does not stop the others. */
  dispatch<E extends EventName>(name: E, payload: EventMap[E]): void {
    for (const handler of this.handlers.get(name) ?? []) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`event handler for ${name} failed`, err);
      }
    }
  }

  connect(): void {
    if (this.source) return;
    this.state = 'connecting';
    const source = this.makeSource(this.url);
    this.source = source;
    source.onopen = () => {
      this.state = 'open';
      this.retryMs = kMinRetryMs;
    };
    source.onerror = () => {
      // CONNECTING (0) means the browser is already retrying on its own.
      if (source.readyState === 2) this.scheduleReconnect();
      else this.state = 'retrying';
    };
    for (const name of eventNames) {
      source.addEventListener(name, (ev: MessageEvent) => {
        let payload: unknown;
        try {
          payload = JSON.parse(String(ev.data));
        } catch {
          console.warn(`event ${name}: payload is not JSON`);
          return;
        }
        this.dispatch(name, payload as EventMap[typeof name]);
      });
    }
  }

  close(): void {
    this.generation++;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.source?.close();
    this.source = null;
    this.state = 'idle';
  }

  private scheduleReconnect(): void {
    this.source?.close();
    this.source = null;
    this.state = 'retrying';
    const delay = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, kMaxRetryMs);
    const generation = this.generation;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      void this.mayReconnect().then((allowed) => {
        if (generation !== this.generation) return;
        if (allowed) this.connect();
        else this.state = 'idle';
      });
    }, delay);
  }
}

/** The page's one stream. */
export const events = new EventStream();
