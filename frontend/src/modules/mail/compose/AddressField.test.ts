// Address completion against a fake back end: only the entry being typed is looked up and
// replaced, and the keyboard chooses among the suggestions.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setFetch } from '../../../lib/api/client';
import { fakeBackend } from '../../../test/fake-backend';
import AddressField from './AddressField.svelte';

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (component) unmount(component);
  component = null;
  document.body.replaceChildren();
  vi.useRealTimers();
  setFetch((...a) => fetch(...a));
});

describe('AddressField', () => {
  it('completes the entry being typed with the suggestion chosen by arrows and Enter', async () => {
    vi.useFakeTimers();
    const backend = fakeBackend({
      SearchAddresses: [
        { name: 'Bo Li', address: 'bo@y.test' },
        { name: '', address: 'bob@z.test' },
      ],
    });
    const props = { label: 'To', name: 'to', value: '' };
    component = mount(AddressField, { target: document.body, props });
    flushSync();
    const input = document.querySelector('input')!;
    input.value = 'ana@x.test, bo';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(200);
    flushSync();
    expect(backend.calls.find((c) => c.method === 'SearchAddresses')?.args).toEqual(['bo', 8]);
    expect(document.querySelectorAll('[role=option]')).toHaveLength(2);
    expect(input.getAttribute('aria-expanded')).toBe('true');

    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp']) input.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    flushSync();
    expect(document.querySelector('[aria-selected=true]')?.textContent?.trim()).toBe('Bo Li <bo@y.test>');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    flushSync();
    expect(input.value).toBe('ana@x.test, Bo Li <bo@y.test>, ');
    expect(document.querySelectorAll('[role=option]')).toHaveLength(0);
  });
});
