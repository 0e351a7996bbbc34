// The one-time question about starting with the computer: when it is asked, and what an answer does.
import { afterEach, describe, expect, it } from 'vitest';
import { setFetch } from '../api/client';
import { fakeBackend } from '../../test/fake-backend';
import { SettingsStore } from './settings.svelte';

afterEach(() => setFetch((...a) => fetch(...a)));

describe('SettingsStore autostart prompt', () => {
  const cases: { name: string; hasAccounts: boolean; answers: Record<string, unknown>; opens: boolean }[] = [
    { name: 'no account yet', hasAccounts: false, answers: { HasShownAutostartPrompt: false, GetAutostartEnabled: false }, opens: false },
    { name: 'asked before', hasAccounts: true, answers: { HasShownAutostartPrompt: true, GetAutostartEnabled: false }, opens: false },
    { name: 'already on', hasAccounts: true, answers: { HasShownAutostartPrompt: false, GetAutostartEnabled: true }, opens: false },
    { name: 'no autostart service', hasAccounts: true, answers: { HasShownAutostartPrompt: false }, opens: false },
    { name: 'first account, never asked', hasAccounts: true, answers: { HasShownAutostartPrompt: false, GetAutostartEnabled: false }, opens: true },
  ];
  for (const c of cases) {
    it(`${c.opens ? 'asks' : 'does not ask'}: ${c.name}`, async () => {
      const backend = fakeBackend(c.answers);
      const store = new SettingsStore();
      await store.considerAutostartPrompt(c.hasAccounts);
      await store.considerAutostartPrompt(c.hasAccounts);
      expect(store.autostartPromptOpen).toBe(c.opens);
      // Asked at most once per page, and not at all before there is an account.
      const asked = backend.calls.filter((call) => call.method === 'HasShownAutostartPrompt').length;
      expect(asked).toBe(c.hasAccounts ? 1 : 0);
    });
  }

  it('records either answer and enables only on yes', async () => {
    for (const enable of [false, true]) {
      const backend = fakeBackend({
        HasShownAutostartPrompt: false,
        GetAutostartEnabled: false,
        SetAutostartPromptShown: null,
        SetAutostartEnabled: null,
      });
      const store = new SettingsStore();
      await store.considerAutostartPrompt(true);
      await store.answerAutostartPrompt(enable);
      expect(store.autostartPromptOpen).toBe(false);
      expect(store.autostart).toBe(enable);
      const methods = backend.calls.map((call) => call.method);
      expect(methods).toContain('SetAutostartPromptShown');
      expect(methods.includes('SetAutostartEnabled')).toBe(enable);
    }
  });

  it('shows the refusal of a development build and keeps autostart off', async () => {
    const refused = Object.assign(new Error('autostart is not available in development mode'), { code: 'internal' });
    fakeBackend({ HasShownAutostartPrompt: false, GetAutostartEnabled: false, SetAutostartPromptShown: null, SetAutostartEnabled: refused });
    const store = new SettingsStore();
    await store.considerAutostartPrompt(true);
    await expect(store.answerAutostartPrompt(true)).rejects.toThrow('development mode');
    expect(store.autostart).toBe(false);
    expect(store.autostartPromptOpen).toBe(false);
  });
});
