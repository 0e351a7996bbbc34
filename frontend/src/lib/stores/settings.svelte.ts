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

  /** Whether the one-time question about starting with the computer is on screen. */
  autostartPromptOpen = $state(false);
  private promptChecked = false;

  /**
   * Asks once per installation, and only once there is mail to be told about (an account exists)
   * and autostart is not already on.
   */
  async considerAutostartPrompt(hasAccounts: boolean): Promise<void> {
    if (!hasAccounts || this.promptChecked) return;
    this.promptChecked = true;
    const shown = await call('HasShownAutostartPrompt').catch(() => true);
    if (shown) return;
    const enabled = await call('GetAutostartEnabled').catch(() => null);
    // No autostart service (or already on): nothing to offer.
    if (enabled !== false) return;
    this.autostartPromptOpen = true;
  }

  /** The answer to the question; either answer is final. */
  async answerAutostartPrompt(enable: boolean): Promise<void> {
    this.autostartPromptOpen = false;
    await call('SetAutostartPromptShown').catch(() => {});
    if (enable) await this.setAutostart(true);
  }

  async setAutostart(enabled: boolean): Promise<void> {
    await call('SetAutostartEnabled', enabled);
    this.autostart = enabled;
  }
}

export const settings = new SettingsStore();
