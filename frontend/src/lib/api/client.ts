// The one way the page reaches the back end: POST /api/<Method> with the arguments as a JSON
// array. The answer is {"result": ...} or {"error": "text"}; anything else is a transport fault.
import type { MethodArgs, MethodName, MethodResult } from './methods';

/** The back end's error text for one call, or a transport failure described the same way. */
export class ApiError extends Error {
  readonly method: string;
  /** HTTP status when the transport failed; 200 when the method itself failed. */
  readonly status: number;

  constructor(method: string, message: string, status = 200) {
    super(message);
    this.name = 'ApiError';
    this.method = method;
    this.status = status;
  }

  /** The method's service is not running (yet, or at all). */
  get notInitialized(): boolean {
    return /not initialized|not available/.test(this.message);
  }
}

/** True when a failure only means "this part of the back end is not there". */
export function isServiceMissing(err: unknown): boolean {
  return err instanceof ApiError && err.notInitialized;
}

type Fetch = typeof fetch;
let fetchImpl: Fetch = (...a) => fetch(...a);

/** Lets tests answer calls without a server. */
export function setFetch(f: Fetch): void {
  fetchImpl = f;
}

export async function call<M extends MethodName>(
  method: M,
  ...args: MethodArgs<M>
): Promise<MethodResult<M>> {
  let response: Response;
  try {
    response = await fetchImpl(`/api/${method}`, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  } catch (err) {
    throw new ApiError(method, err instanceof Error ? err.message : String(err), 0);
  }
  if (!response.ok) {
    const text = await response.text().catch(() => '');
    throw new ApiError(method, text.trim() || `${response.status} ${response.statusText}`, response.status);
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    throw new ApiError(method, 'malformed response', response.status);
  }
  if (body !== null && typeof body === 'object') {
    const record = body as Record<string, unknown>;
    if (typeof record.error === 'string') throw new ApiError(method, record.error);
    if ('result' in record) return record.result as MethodResult<M>;
  }
  throw new ApiError(method, 'malformed response', response.status);
}
