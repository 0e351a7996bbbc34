// Program-wide settings the settings page edits. Defaults hold until the back end answers.
import { call } from '../api/client';
import type { GeneralSettingsDTO } from '../api/types';
import { track, type LoadState } from './load-state';

export class SettingsStore {
  general = $state<GeneralSettingsDTO>({ undoSendDelaySeconds: 5, followUpDefaultDays: 3 });
  autostart = $state(false);
  version = $state('');
  state = $state<LoadState>('idle');
  autostartState = $state<LoadState>('idle');

  async load(): Promise<void> {
    await track(
      () => call('GetGeneralSettings'),
      (state, general) => {
        this.state = state;
        if (general) this.general = general;
      },
    );
    // Autostart has a service of its own that may be missing on its own.
    await track(
      () => call('GetAutostartEnabled'),
      (state, enabled) => {
        this.autostartState = state;
        if (enabled !== undefined) this.autostart = enabled;
      },
    );
    this.version = await call('GetAppVersion').catch(() => '');
  }

  async updateGeneral(next: GeneralSettingsDTO): Promise<void> {
    await call('UpdateGeneralSettings', next);
    // The back end clamps; read back what it stored.
    this.general = await call('GetGeneralSettings');
  }

  async setAutostart(enabled: boolean): Promise<void> {
    await call('SetAutostartEnabled', enabled);
    this.autostart = enabled;
  }
}

export const settings = new SettingsStore();
