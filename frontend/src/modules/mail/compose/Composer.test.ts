// The editor's own handling of keys, drops and the file picker, against a fake back end.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setFetch } from '../../../lib/api/client';
import { compose } from '../../../lib/stores/compose.svelte';
import { notices } from '../../../lib/stores/notices.svelte';
import { settings } from '../../../lib/stores/settings.svelte';
import { fakeBackend } from '../../../test/fake-backend';
import Composer from './Composer.svelte';

let component: ReturnType<typeof mount> | null = null;

beforeEach(async () => {
  vi.useFakeTimers();
  settings.general = { undoSendDelaySeconds: 5, followUpDefaultDays: 3 };
  await compose.openNew(1, 'inline');
  component = mount(Composer, { target: document.body, props: {} });
  flushSync();
});

afterEach(async () => {
  if (component) unmount(component);
  component = null;
  compose.session = null;
  await compose.undo();
  compose.session = null;
  notices.list = [];
  document.body.replaceChildren();
  vi.useRealTimers();
  setFetch((...a) => fetch(...a));
});

const form = () => document.querySelector('form') as HTMLFormElement;

function drop(data: Record<string, string>, files = 0): void {
  const ev = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent;
  Object.defineProperty(ev, 'dataTransfer', { value: { getData: (k: string) => data[k] ?? '', files: { length: files } } });
  form().dispatchEvent(ev);
  flushSync();
}

describe('Composer', () => {
  it('Ctrl+Enter starts the send with its undo countdown', () => {
    fakeBackend({});
    compose.session!.draft.to = 'bo@y.test';
    flushSync();
    form().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    expect(compose.pending?.draft.to).toBe('bo@y.test');
    expect(compose.session).toBeNull();
  });

  it('files dropped by path are attached once; dropped files without a path say how to attach them', () => {
    fakeBackend({});
    drop({ 'text/uri-list': 'file:///home/u/report%201.pdf\r\nfile:///home/u/report%201.pdf' });
    expect(compose.session?.draft.attachments).toEqual([{ filePath: '/home/u/report 1.pdf', filename: 'report 1.pdf' }]);
    drop({}, 1);
    expect(notices.list.at(-1)?.text).toMatch(/attach button/);
    expect(compose.session?.draft.attachments).toHaveLength(1);
  });

  it('the file picker adds the chosen files, or explains when it is not there', async () => {
    const backend = fakeBackend({ PickFiles: ['/tmp/a.txt', 'C:\\Users\\u\\b.png'] });
    const attach = [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'Attach files')!;
    attach.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(compose.session?.draft.attachments.map((a) => a.filename)).toEqual(['a.txt', 'b.png']);
    delete backend.answers.PickFiles;
    attach.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(notices.list.at(-1)?.text).toBe('Choosing files is not available here.');
  });
});
