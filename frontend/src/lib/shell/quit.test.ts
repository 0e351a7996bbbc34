import { afterEach, describe, expect, it, vi } from 'vitest';
import { setFetch } from '../api/client';
import { QuitFlow } from './quit.svelte';

function backEnd(answers: Record<string, unknown>) {
  const called: string[] = [];
  setFetch(async (url) => {
    const method = String(url).replace('/api/', '');
    called.push(method);
    const answer = answers[method];
    return new Response(JSON.stringify(answer instanceof Error ? { error: answer.message } : { result: answer ?? null }));
  });
  return called;
}

afterEach(() => setFetch((...a) => fetch(...a)));

describe('QuitFlow', () => {
  it('asks first when scheduled messages are pending, and quits only when confirmed', async () => {
    const called = backEnd({ GetPendingScheduledCount: 2 });
    const stream = { closed: 0, close() { this.closed++; } };
    const flow = new QuitFlow(stream);
    await flow.request();
    expect(flow.pending).toBe(2);
    expect(called).toEqual(['GetPendingScheduledCount']);

    flow.cancel();
    expect(flow.pending).toBe(0);
    expect(flow.quitting).toBe(false);

    await flow.request();
    await flow.confirm();
    expect(called).toEqual(['GetPendingScheduledCount', 'GetPendingScheduledCount', 'QuitApp']);
    expect(flow.quitting).toBe(true);
    expect(stream.closed).toBe(1); // the event stream stops retrying once the back end has quit
  });

  it.each([
    { name: 'nothing pending', count: 0 as unknown },
    { name: 'the count fails', count: new Error('boom') as unknown },
  ])('quits at once when $name', async ({ count }) => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const called = backEnd({ GetPendingScheduledCount: count });
    const flow = new QuitFlow({ close() {} });
    await flow.request();
    expect(called).toEqual(['GetPendingScheduledCount', 'QuitApp']);
    expect(flow.pending).toBe(0);
    quiet.mockRestore();
  });
});
