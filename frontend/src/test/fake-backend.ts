// Answers `call` in tests: a table of method results (a function is called with the arguments
// and answers with its result; an Error becomes {"error", "code"}, the
// code taken from the error's `code` property or "internal"), a record of the calls made, and a
// controllable event stream. A method without an answer is one whose service is not running.
import { setFetch } from '../lib/api/client';
import { EventStream, type EventMap, type EventName } from '../lib/api/events';

export interface FakeBackend {
  calls: { method: string; args: unknown[] }[];
  answers: Record<string, unknown>;
  stream: EventStream;
  emit<E extends EventName>(name: E, payload: EventMap[E]): void;
}

export function fakeBackend(answers: Record<string, unknown> = {}): FakeBackend {
  const calls: FakeBackend['calls'] = [];
  const backend: FakeBackend = {
    calls,
    answers,
    stream: new EventStream('/api/events', () => {
      throw new Error('tests emit directly');
    }),
    emit(name, payload) {
      backend.stream.dispatch(name, payload);
    },
  };
  setFetch(async (url, init) => {
    const method = String(url).replace('/api/', '');
    calls.push({ method, args: JSON.parse(String(init?.body ?? '[]')) });
    const args = JSON.parse(String(init?.body ?? '[]')) as unknown[];
    const given = method in backend.answers ? backend.answers[method] : serviceMissing();
    const answer = typeof given === 'function' ? (given as (...a: unknown[]) => unknown)(...args) : given;
    const body =
      answer instanceof Error
        ? { error: answer.message, code: (answer as Error & { code?: string }).code ?? 'internal' }
        : { result: answer ?? null };
    return new Response(JSON.stringify(body), { status: 200 });
  });
  return backend;
}

/** The answer of a method whose service is not running. */
export function serviceMissing(message = 'service not initialized'): Error {
  return Object.assign(new Error(message), { code: 'unavailable' });
}
