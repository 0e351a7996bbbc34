// The one way the page reaches the back end: POST /api/<Method> with the arguments as a JSON
// array. The answer is {"result": ...} or {"error": "text", "code": "..."}; anything else is a
// transport fault. While the back end is still starting it answers 503 "starting", and the call
// waits and asks again; without access (no session cookie) it answers 401.
import type { MethodArgs, MethodName, MethodResult } from './methods';

/** The stable kind of a failed call; the message is for people, the code for the page. */
export type ErrorCode =
  | 'not_found'
  | 'invalid_argument'
  | 'conflict'
  | 'unavailable'
  | 'auth_failed'
  | 'timeout'
  | 'network'
  | 'internal'
  /** The page has no access: it was opened without the link that carries the token. */
  | 'unauthorized'
  /** The call never got an answer from the back end (connection lost, malformed reply). */
  | 'transport';

const kErrorCodes: ReadonlySet<string> = new Set<ErrorCode>([
  'not_found',
  'invalid_argument',
  'conflict',
  'unavailable',
  'auth_failed',
  'timeout',
  'network',
  'internal',
]);

/** The back end's error for one call, or a transport failure described the same way. */
export class ApiError extends Error {
  readonly method: string;
  /** HTTP status when the transport failed; 200 when the method itself failed. */
  readonly status: number;
  readonly code: ErrorCode;

  constructor(method: string, message: string, status = 200, code: ErrorCode = 'internal') {
    super(message);
    this.name = 'ApiError';
    this.method = method;
    this.status = status;
    this.code = code;
  }

  /** The method's service is not running (yet, or at all). */
  get notInitialized(): boolean {
    return this.code === 'unavailable';
  }
}

/** True when a failure only means "this part of the back end is not there". */
export function isServiceMissing(err: unknown): boolean {
  return err instanceof ApiError && err.notInitialized;
}

/** The page learns here that it has no access, once, whichever call found out. */
const deniedListeners = new Set<() => void>();
let denied = false;

export function onAccessDenied(listener: () => void): () => void {
  deniedListeners.add(listener);
  return () => deniedListeners.delete(listener);
}

export function accessDenied(): boolean {
  return denied;
}

function reportDenied(): void {
  if (denied) return;
  denied = true;
  for (const listener of deniedListeners) listener();
}

/** For tests: back to a page that has access. */
export function resetAccess(): void {
  denied = false;
}

type Fetch = typeof fetch;
let fetchImpl: Fetch = (...a) => fetch(...a);

/** Lets tests answer calls without a server. */
export function setFetch(f: Fetch): void {
  fetchImpl = f;
}

type Sleep = (ms: number) => Promise<void>;
let sleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Lets tests skip the pauses between the retries of a call made while the back end starts. */
export function setSleep(s: Sleep): void {
  sleep = s;
}

// Start-up takes a moment (the database is opened and migrated); a slow disk may take longer,
// but not this long.
const kStartRetryMs = [100, 200, 400, 800, 1000];
const kStartWaitLimitMs = 120_000;

async function post(method: string, args: unknown[]): Promise<Response> {
  let waited = 0;
  for (let attempt = 0; ; attempt++) {
    let response: Response;
    try {
      response = await fetchImpl(`/api/${method}`, {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
    } catch (err) {
      throw new ApiError(method, err instanceof Error ? err.message : String(err), 0, 'transport');
    }
    if (response.status !== 503 || waited >= kStartWaitLimitMs) return response;
    const text = (await response.text().catch(() => '')).trim();
    if (text !== 'starting') {
      throw new ApiError(method, text || 'back end unavailable', 503, 'unavailable');
    }
    const pause = kStartRetryMs[Math.min(attempt, kStartRetryMs.length - 1)];
    waited += pause;
    await sleep(pause);
  }
}

export async function call<M extends MethodName>(
  method: M,
  ...args: MethodArgs<M>
): Promise<MethodResult<M>> {
  const response = await post(method, args);
  if (response.status === 401) {
    reportDenied();
    throw new ApiError(method, 'not authorised', 401, 'unauthorized');
  }
  if (!response.ok) {
    const text = await response.text().catch(() => '');
    const code: ErrorCode = response.status === 503 ? 'unavailable' : 'transport';
    throw new ApiError(method, text.trim() || `${response.status} ${response.statusText}`, response.status, code);
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw new ApiError(method, 'malformed response', response.status, 'transport');
  }
  if (body !== null && typeof body === 'object') {
    const record = body as Record<string, unknown>;
    if (typeof record.error === 'string') {
      const code = typeof record.code === 'string' && kErrorCodes.has(record.code) ? record.code : 'internal';
      throw new ApiError(method, record.error, 200, code as ErrorCode);
    }
    if ('result' in record) return record.result as MethodResult<M>;
  }
  throw new ApiError(method, 'malformed response', response.status, 'transport');
}

/** Whether the page may talk to the back end at all: false when it was opened without its link. */
export async function probeAccess(): Promise<boolean> {
  try {
    await call('GetAppVersion');
    return true;
  } catch (err) {
    return !(err instanceof ApiError && err.code === 'unauthorized');
  }
}
