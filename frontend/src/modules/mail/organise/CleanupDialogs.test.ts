// The cleanup dialogs against a fake back end: a missing service is explained, a cleanup says
// how many messages went and the list reloads.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setFetch } from '../../../lib/api/client';
import { notices } from '../../../lib/stores/notices.svelte';
import { organise } from '../../../lib/stores/organise.svelte';
import { fakeBackend } from '../../../test/fake-backend';
import CleanupDialogs from './CleanupDialogs.svelte';

let component: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (component) unmount(component);
  component = null;
  organise.cleanupFor = organise.similarFor = null;
  notices.list = [];
  document.body.replaceChildren();
  setFetch((...a) => fetch(...a));
});

const settle = async () => {
  for (let i = 0; i < 4; i++) {
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  }
};

function render() {
  // happy-dom lacks the modal methods of <dialog>.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
  component = mount(CleanupDialogs, { target: document.body });
  flushSync();
}

const button = (text: RegExp) => [...document.querySelectorAll('button')].find((b) => text.test(b.textContent ?? ''));

describe('sender cleanup and similar messages', () => {
  it('explain that the service is missing instead of showing nothing', async () => {
    fakeBackend({});
    render();
    organise.cleanupFor = 3;
    await settle();
    expect(document.body.textContent).toContain('Cleaning up is not available in this version.');
    organise.cleanupFor = null;
    organise.similarFor = 3;
    await settle();
    expect(document.body.textContent).toContain('Cleaning up is not available in this version.');
  });

  it('deletes all from the sender and says how many', async () => {
    const backend = fakeBackend({
      GetSenderCleanupInfo: { fromAddress: 'news@shop.test', fromName: 'Shop', senderInFolder: 12, similarInFolder: 4, subject: 'Deals' },
      GetSenderMessageGroups: [],
      CleanupBySender: { deletedCount: 12 },
    });
    render();
    organise.cleanupFor = 3;
    await settle();
    expect(document.body.textContent).toContain('12 messages from this sender in this folder.');
    button(/Delete all 12/)?.click();
    await settle();
    expect(backend.calls.find((c) => c.method === 'CleanupBySender')?.args).toEqual([3]);
    expect(notices.list.at(-1)?.text).toBe('12 messages moved to the trash.');
    expect(organise.cleanupFor).toBeNull();
  });

  it('moves the similar messages found to the trash', async () => {
    const backend = fakeBackend({
      FindSimilarMessages: { count: 2, fromAddress: 'a@x.test', fromName: '', subject: 'Weekly', messageIds: [8, 9] },
      MoveToTrashBatch: [8, 9],
    });
    render();
    organise.similarFor = 8;
    await settle();
    button(/Move 2 to the trash/)?.click();
    await settle();
    expect(backend.calls.find((c) => c.method === 'MoveToTrashBatch')?.args).toEqual([[8, 9]]);
  });
});
