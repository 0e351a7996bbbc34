// Whether the page may reach the back end. It may not when it was opened without the address
// that carries the token; the page then shows how to get in and stops calling.
import { onAccessDenied } from '../api/client';
import type { EventStream } from '../api/events';

export class AccessState {
  denied = $state(false);

  /** From the first refused call on: denied, and the event stream closed for good. */
  watch(events: Pick<EventStream, 'close'>): () => void {
    return onAccessDenied(() => {
      this.denied = true;
      events.close();
    });
  }
}

export const access = new AccessState();
