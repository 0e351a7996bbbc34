// Quitting: ask first when scheduled messages would wait for the next start.
import { call } from '../api/client';
import { events, type EventStream } from '../api/events';

export class QuitFlow {
  private readonly stream: Pick<EventStream, 'close'>;

  constructor(stream: Pick<EventStream, 'close'> = events) {
    this.stream = stream;
  }

  /** Scheduled messages not sent yet; the warning dialog is open while above 0. */
  pending = $state(0);
  quitting = $state(false);

  async request(): Promise<void> {
    if (this.quitting) return;
    // The count answers 0 when sending is not set up; a transport failure must not trap the
    // user in the program either.
    const pending = await call('GetPendingScheduledCount').catch((err) => {
      console.error(err);
      return 0;
    });
    if (pending > 0) this.pending = pending;
    else await this.confirm();
  }

  cancel(): void {
    this.pending = 0;
  }

  async confirm(): Promise<void> {
    this.pending = 0;
    this.quitting = true;
    await call('QuitApp').catch(console.error);
    // The back end is gone or going: a stream that kept reconnecting would only fail for ever.
    this.stream.close();
  }
}

export const quit = new QuitFlow();
