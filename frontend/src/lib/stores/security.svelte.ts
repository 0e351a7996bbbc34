// The security analysis of the messages opened in this session, one answer per message id. A
// message does not change once stored, so an answer holds for the session. The analysis is a
// help, never a gate: when it fails or the back end has none, the message simply shows no banner.
import { call, isServiceMissing } from '../api/client';
import type { SecurityAnalysisResult } from '../api/types';

export type AnalysisState = 'loading' | 'ready' | 'none';

export interface Analysis {
  state: AnalysisState;
  result: SecurityAnalysisResult | null;
}

const kNone: Analysis = { state: 'none', result: null };

export class SecurityStore {
  private entries = $state.raw<ReadonlyMap<number, Analysis>>(new Map());
  private inFlight = new Map<number, Promise<void>>();

  /** What is known about the message now; `none` until asked. */
  of(messageId: number): Analysis {
    return this.entries.get(messageId) ?? kNone;
  }

  /** Asks once per message; a failed answer is not kept, so the next opening asks again. */
  analyze(messageId: number): Promise<void> {
    const known = this.entries.get(messageId);
    if (known?.state === 'ready') return Promise.resolve();
    const running = this.inFlight.get(messageId);
    if (running) return running;
    this.set(messageId, { state: 'loading', result: null });
    const job = call('AnalyzeMessageSecurity', messageId)
      .then((result) => {
        this.set(messageId, { state: 'ready', result: normalise(messageId, result) });
      })
      .catch((err: unknown) => {
        // An analysis that cannot be had is not the user's problem: no banner, a quiet note.
        if (!isServiceMissing(err)) console.debug('security analysis unavailable', messageId, err);
        this.set(messageId, kNone);
      })
      .finally(() => this.inFlight.delete(messageId));
    this.inFlight.set(messageId, job);
    return job;
  }

  /** For tests: forget every answer. */
  clear(): void {
    this.entries = new Map();
    this.inFlight.clear();
  }

  private set(messageId: number, analysis: Analysis): void {
    const next = new Map(this.entries);
    next.set(messageId, analysis);
    this.entries = next;
  }
}

// The record crosses a process boundary: keep only well-formed warnings with string context values.
function normalise(messageId: number, raw: SecurityAnalysisResult | null): SecurityAnalysisResult {
  const warnings = Array.isArray(raw?.warnings) ? raw.warnings : [];
  return {
    messageId,
    maxSeverity: raw?.maxSeverity ?? '',
    warnings: warnings
      .filter((w) => w && typeof w.type === 'string' && ['danger', 'warning', 'info'].includes(w.severity))
      .map((w) => ({
        type: w.type,
        severity: w.severity,
        title: typeof w.title === 'string' ? w.title : '',
        description: typeof w.description === 'string' ? w.description : '',
        context: Object.fromEntries(Object.entries(w.context ?? {}).filter(([, v]) => typeof v === 'string')),
      })),
  };
}

export const security = new SecurityStore();
