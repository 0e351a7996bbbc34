// The page and the program agree on the method surface: every method the page's client knows is
// bound under the same name. Each is called with one argument too many, so the back end must
// refuse the call before running anything, and must not answer "unknown method".
// The methods the shell calls today must be there; the rest are reported, and required as well
// with NIMBRA_E2E_CONTRACT=strict (for when the whole surface is bound).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, repoRoot, startServer } from './support/harness.mjs';

function methodArity() {
  const source = readFileSync(join(repoRoot, 'frontend/src/lib/api/methods.ts'), 'utf8');
  const block = source.slice(source.indexOf('export const methodArity'));
  return [...block.matchAll(/^ {2}(\w+): (\d+),$/gm)].map(([, name, n]) => ({ name, arity: Number(n) }));
}

describe('method surface', () => {
  let server;
  let browser;
  let context;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(server.url); // earns the session cookie the requests below carry
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  const usedByShell = new Set([
    'GetPendingScheduledCount', 'QuitApp', 'ListAccounts', 'ListFolders', 'GetUnifiedFolderCounts',
    'SyncAllAccounts', 'GetGeneralSettings', 'UpdateGeneralSettings', 'GetAutostartEnabled',
    'SetAutostartEnabled', 'GetAppVersion', 'ApplyUpdate', 'DismissUpdate',
  ]);
  const strict = process.env.NIMBRA_E2E_CONTRACT === 'strict';
  // Bound for the desktop host, which hands over its own objects; a page has nothing to pass.
  const hostOnly = new Set(['SetApp', 'SetNotifier', 'SetWindow', 'SetWindowState']);

  it('binds every method the page calls, and checks the argument count before running it', async (t) => {
    const methods = methodArity().filter((m) => !hostOnly.has(m.name));
    assert.ok(methods.length > 200, `read ${methods.length} methods`);
    const problems = [];
    const unbound = [];
    for (const { name, arity } of methods) {
      const response = await context.request.post(`${server.origin}/api/${name}`, {
        data: JSON.stringify(new Array(arity + 1).fill(null)),
        headers: { 'Content-Type': 'application/json', Origin: server.origin },
      });
      const text = await response.text();
      let body;
      try {
        body = JSON.parse(text);
      } catch {
        body = null;
      }
      if (response.status() !== 200 || typeof body?.error !== 'string') problems.push(`${name}: ${response.status()} ${text}`);
      else if (/^unknown method/.test(body.error)) {
        if (strict || usedByShell.has(name)) problems.push(`${name}: ${body.error}`);
        else unbound.push(name);
      }
    }
    if (unbound.length) t.diagnostic(`${unbound.length} methods not bound yet: ${unbound.join(', ')}`);
    assert.deepEqual(problems, []);
  });
});
