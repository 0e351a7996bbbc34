import { afterEach, describe, expect, it } from 'vitest';
import { ApiError, call, isServiceMissing, setFetch } from './client';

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

afterEach(() => setFetch((...a) => fetch(...a)));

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
    { status: 200, body: '{"error":"account not found"}', message: 'account not found', code: 200 },
    { status: 200, body: '{"error":"service not initialized"}', message: 'service not initialized', code: 200 },
    { status: 403, body: 'forbidden', message: 'forbidden', code: 403 },
    { status: 500, body: '', message: '500 ', code: 500 },
    { status: 200, body: 'not json', message: 'malformed response', code: 200 },
    { status: 200, body: '{"value":1}', message: 'malformed response', code: 200 },
  ])('rejects with ApiError: $status $body', async ({ status, body, message, code }) => {
    answer(status, body);
    const err = await call('GetAccount', 1).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).message.trim()).toBe(message.trim());
    expect((err as ApiError).status).toBe(code);
    expect((err as ApiError).method).toBe('GetAccount');
  });

  it('a network failure is an ApiError with status 0', async () => {
    setFetch(async () => {
      throw new TypeError('Failed to fetch');
    });
    const err = await call('ListAccounts').catch((e: unknown) => e);
    expect(err).toMatchObject({ name: 'ApiError', status: 0, message: 'Failed to fetch' });
  });

  it.each([
    { text: 'service not initialized', missing: true },
    { text: 'tickets not available', missing: true },
    { text: 'autostart service not initialized', missing: true },
    { text: 'account not found', missing: false },
  ])('isServiceMissing("$text") is $missing', ({ text, missing }) => {
    expect(isServiceMissing(new ApiError('X', text))).toBe(missing);
    expect(isServiceMissing(new Error(text))).toBe(false);
  });
});
