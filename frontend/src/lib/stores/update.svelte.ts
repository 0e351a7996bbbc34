// The self-update banner's state, driven by the update events.
import { call } from '../api/client';
import type { EventStream } from '../api/events';

export type UpdatePhase = 'none' | 'available' | 'downloading' | 'applying' | 'restarting' | 'error';

export class UpdateStore {
  phase = $state<UpdatePhase>('none');
  version = $state('');
  releaseNotes = $state('');
  mandatory = $state(false);
  percent = $state(0);
  error = $state('');

  async apply(): Promise<void> {
    this.phase = 'downloading';
    this.percent = 0;
    await call('ApplyUpdate');
  }

  async dismiss(): Promise<void> {
    const version = this.version;
    this.phase = 'none';
    await call('DismissUpdate', version);
  }

  connect(stream: EventStream): () => void {
    const offs = [
      stream.on('update:available', (ev) => {
        Object.assign(this, { phase: 'available', version: ev.version, releaseNotes: ev.releaseNotes, mandatory: ev.mandatory });
      }),
      stream.on('update:progress', (ev) => {
        Object.assign(this, { phase: 'downloading', version: ev.version, percent: ev.percent });
      }),
      stream.on('update:applying', (ev) => Object.assign(this, { phase: 'applying', version: ev.version })),
      stream.on('update:restarting', (ev) => Object.assign(this, { phase: 'restarting', version: ev.version })),
      stream.on('update:error', (ev) => Object.assign(this, { phase: 'error', error: ev.error })),
    ];
    return () => offs.forEach((off) => off());
  }
}

export const update = new UpdateStore();
