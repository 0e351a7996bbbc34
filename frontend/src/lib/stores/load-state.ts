// How a store's data came to be: not asked yet, there, or the back end has no such service
// (not initialized, or not configured). Screens show nothing rather than an error for the last.
import { isServiceMissing } from '../api/client';

export type LoadState = 'idle' | 'loading' | 'ready' | 'unavailable' | 'failed';

/** Runs a load and reports how it went; other failures are logged and kept as `failed`. */
export async function track<T>(
  load: () => Promise<T>,
  set: (state: LoadState, value?: T, error?: unknown) => void,
): Promise<void> {
  set('loading');
  try {
    set('ready', await load());
  } catch (err) {
    if (isServiceMissing(err)) set('unavailable');
    else {
      console.error(err);
      set('failed', undefined, err);
    }
  }
}

/** For background refreshes: a missing service is expected and stays quiet. */
export function logUnlessMissing(err: unknown): void {
  if (!isServiceMissing(err)) console.error(err);
}
