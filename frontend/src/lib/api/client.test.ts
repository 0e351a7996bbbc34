import { afterEach, describe, expect, it } from 'vitest';
import { ApiError, accessDenied, call, isServiceMissing, probeAccess, resetAccess, setFetch, setSleep } from './client';

interface Seen {
  url: string;
  init: RequestInit;
}

function answer(status: number, body: string, seen: Seen[] = []) {
  setFetch(async (url, init) => {
    seen.push({ url: String(url), init: init ?? {} });
    return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
  });
  return seen;
}

afterEach(() => {
  setFetch((...a) => fetch(...a));
  resetAccess();
});

describe('call', () => {
  it('posts the arguments as a JSON array and resolves with the result', async () => {
    const seen = answer(200, '{"result":{"id":7,"name":"Inbox"}}');
    const folder = await call('UpdateAccount', 7, { displayName: 'Work' });
    expect(folder).toEqual({ id: 7, name: 'Inbox' });
    expect(seen[0].url).toBe('/api/UpdateAccount');
    expect(seen[0].init.method).toBe('POST');
    expect(seen[0].init.credentials).toBe('same-origin');
    expect(JSON.parse(String(seen[0].init.body))).toEqual([7, { displayName: 'Work' }]);
  });

  it('sends an empty array for a method without arguments and accepts a null result', async () => {
    const seen = answer(200, '{"result":null}');
    await expect(call('SyncAllAccounts')).resolves.toBeNull();
    expect(seen[0].init.body).toBe('[]');
  });

  it.each([
    { status: 200, body: '{"error":"get account: account not found","code":"not_found"}', message: 'get account: account not found', http: 200, code: 'not_found' },
    { status: 200, body: '{"error":"service not initialized","code":"unavailable"}', message: 'service not initialized', http: 200, code: 'unavailable' },
    { status: 200, body: '{"error":"boom"}', message: 'boom', http: 200, code: 'internal' },
    { status: 200, body: '{"error":"boom","code":"made_up"}', message: 'boom', http: 200, code: 'internal' },
    { status: 403, body: 'forbidden', message: 'forbidden', http: 403, code: 'transport' },
    { status: 503, body: 'stopping', message: 'stopping', http: 503, code: 'unavailable' },
    { status: 500, body: '', message: '500 ', http: 500, code: 'transport' },
    { status: 200, body: 'not json', message: 'malformed response', http: 200, code: 'transport' },
    { status: 200, body: '{"value":1}', message: 'malformed response', http: 200, code: 'transport' },
  ])('rejects with ApiError: $status $body', async ({ status, body, message, http, code }) => {
    answer(status, body);
    const err = await call('GetAccount', 1).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).message.trim()).toBe(message.trim());
    expect((err as ApiError).status).toBe(http);
    expect((err as ApiError).code).toBe(code);
    expect((err as ApiError).method).toBe('GetAccount');
  });

  it('waits while the back end starts and then answers', async () => {
    const pauses: number[] = [];
    setSleep(async (ms) => {
      pauses.push(ms);
    });
    const answers = [new Response('starting', { status: 503 }), new Response('starting', { status: 503 }), new Response('{"result":3}')];
    let calls = 0;
    setFetch(async () => answers[calls++]);
    await expect(call('CountSnoozedMessages')).resolves.toBe(3);
    expect(calls).toBe(3);
    expect(pauses).toEqual([100, 200]);
  });

  it('a call without access reports it once and rejects as unauthorized', async () => {
    answer(401, 'not authorised');
    expect(accessDenied()).toBe(false);
    const err = await call('ListAccounts').catch((e: unknown) => e);
    expect(err).toMatchObject({ name: 'ApiError', status: 401, code: 'unauthorized' });
    expect(accessDenied()).toBe(true);
    await expect(probeAccess()).resolves.toBe(false);
    answer(200, '{"result":"1.0"}');
    await expect(probeAccess()).resolves.toBe(true);
  });

  it('a network failure is an ApiError with status 0', async () => {
    setFetch(async () => {
      throw new TypeError('Failed to fetch');
    });
    const err = await call('ListAccounts').catch((e: unknown) => e);
    expect(err).toMatchObject({ name: 'ApiError', status: 0, message: 'Failed to fetch' });
  });

  it.each([
    { code: 'unavailable', missing: true },
    { code: 'not_found', missing: false },
    { code: 'internal', missing: false },
  ] as const)('isServiceMissing by code $code is $missing', ({ code, missing }) => {
    // The words do not matter, only the code: a text that reads "not available" is not enough.
    expect(isServiceMissing(new ApiError('X', 'tickets not available', 200, code))).toBe(missing);
    expect(isServiceMissing(new Error('service not initialized'))).toBe(false);
  });
});
