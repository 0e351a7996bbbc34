import { afterEach, describe, expect, it, vi } from 'vitest';
import { EventStream, type SourceFactory } from './events';

class FakeSource {
  readyState = 0;
  onopen: ((ev: Event) => unknown) | null = null;
  onerror: ((ev: Event) => unknown) | null = null;
  closed = false;
  readonly listeners = new Map<string, (ev: MessageEvent) => void>();
  addEventListener(type: string, listener: (ev: MessageEvent) => void) {
    this.listeners.set(type, listener);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  emit(name: string, data: string) {
    this.listeners.get(name)?.(new MessageEvent(name, { data }));
  }
}

function makeStream(access = { allowed: true, probes: 0 }) {
  const sources: FakeSource[] = [];
  const factory: SourceFactory = () => {
    const s = new FakeSource();
    sources.push(s);
    return s;
  };
  const probe = async () => {
    access.probes++;
    return access.allowed;
  };
  return { stream: new EventStream('/api/events', factory, probe), sources, access };
}

// The browser gave up on the stream (an error status, or the server went away for good).
function giveUp(source: FakeSource) {
  source.readyState = 2;
  source.onerror?.(new Event('error'));
}

afterEach(() => vi.useRealTimers());

describe('EventStream', () => {
  it('delivers typed payloads to subscribers until they unsubscribe', () => {
    const { stream, sources } = makeStream();
    const seen: number[] = [];
    const off = stream.on('folders:updated', (p) => seen.push(p.accountId));
    stream.connect();
    sources[0].emit('folders:updated', '{"accountId":3}');
    off();
    sources[0].emit('folders:updated', '{"accountId":4}');
    expect(seen).toEqual([3]);
  });

  it('skips a payload that is not JSON and a throwing subscriber does not stop the others', () => {
    const { stream, sources } = makeStream();
    const seen: unknown[] = [];
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    stream.on('prefetch:complete', () => {
      throw new Error('boom');
    });
    stream.on('prefetch:complete', (ids) => seen.push(ids));
    stream.connect();
    sources[0].emit('prefetch:complete', 'not json');
    sources[0].emit('prefetch:complete', '[1,2]');
    expect(seen).toEqual([[1, 2]]);
    quiet.mockRestore();
    warn.mockRestore();
  });

  it('opens a new stream with growing pauses after the browser gives up, and resets on success', async () => {
    vi.useFakeTimers();
    const { stream, sources } = makeStream();
    const states: string[] = [];
    stream.onState((s) => states.push(s));
    stream.connect();

    giveUp(sources[0]);
    expect(stream.state).toBe('retrying');
    expect(sources[0].closed).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(sources).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(sources).toHaveLength(2);

    giveUp(sources[1]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(sources).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(sources).toHaveLength(3);

    sources[2].onopen?.(new Event('open'));
    expect(stream.state).toBe('open');
    giveUp(sources[2]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(sources).toHaveLength(4);
    expect(states).toEqual(['connecting', 'retrying', 'connecting', 'retrying', 'connecting', 'open', 'retrying', 'connecting']);
  });

  it('stops for good when the page has no access, and after close (quit)', async () => {
    vi.useFakeTimers();
    const denied = makeStream({ allowed: false, probes: 0 });
    denied.stream.connect();
    giveUp(denied.sources[0]);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(denied.sources).toHaveLength(1);
    expect(denied.access.probes).toBe(1);
    expect(denied.stream.state).toBe('idle');

    const quit = makeStream();
    quit.stream.connect();
    giveUp(quit.sources[0]);
    quit.stream.close();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(quit.sources).toHaveLength(1);
    expect(quit.stream.state).toBe('idle');
  });

  it('leaves a dropped connection that the browser is retrying alone', () => {
    vi.useFakeTimers();
    const { stream, sources } = makeStream();
    stream.connect();
    sources[0].readyState = 0;
    sources[0].onerror?.(new Event('error'));
    vi.advanceTimersByTime(60000);
    expect(sources).toHaveLength(1);
    expect(sources[0].closed).toBe(false);
    expect(stream.state).toBe('retrying');
  });
});
