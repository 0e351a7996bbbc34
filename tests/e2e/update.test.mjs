// The update banner against the program and the suite's online service: a new version is
// announced by the service, offered in the banner, and a download that does not match what was
// announced is refused with the reason shown; the program goes on running.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { generateKeyPairSync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import { artifactsDir, launchBrowser, repoRoot, startServer } from './support/harness.mjs';

const kWait = { timeout: 40_000 }; // the first check comes 10 s after start; this bounds a failure
const kSecret = 'e2e-api-secret';

let service;
let server;
let browser;
let page;
const pageErrors = [];

/** The salt the test build signs its requests with (the service must use the same). */
function buildSalt() {
  const cache = readFileSync(join(repoRoot, 'build', 'test', 'CMakeCache.txt'), 'utf8');
  return cache.match(/^NIMBRA_API_KEY_SALT:STRING=(.*)$/m)[1];
}

/** The suite's online service over plain HTTP on 127.0.0.1, steerable through /_control/. */
async function startService() {
  const script = join(repoRoot, 'tests', 'support', 'nimbra_service', 'nimbra_service.py');
  const child = spawn('/usr/bin/python3', [script, '--port', '0', '--salt', buildSalt(), '--control'], {
    env: { ...process.env, NIMBRAMAIL_API_SECRET: kSecret },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/READY (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`service exited (${code})`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    control: (what, body) =>
      fetch(`${base}/_control/${what}`, { method: 'POST', body: JSON.stringify(body), headers: { 'Content-Type': 'application/json' } }),
    stop: () => child.kill('SIGTERM'),
  };
}

describe('update banner', () => {
  before(async () => {
    service = await startService();
    // Announced with the checksum of other bytes than the download holds.
    await service.control('update', {
      update_available: true,
      version: '9.9.9',
      release_notes: 'Faster search.',
      mandatory: false,
      download_url: `${service.base}/_control/requests`,
      sha256: 'ab'.repeat(32),
      signature: Buffer.alloc(64).toString('base64'),
    });
    const publicPem = generateKeyPairSync('ed25519').publicKey.export({ type: 'spki', format: 'pem' });
    server = await startServer({
      keyring: true, // the installation's client id lives in the credential store
      env: {
        NIMBRAMAIL_API_SECRET: kSecret,
        NIMBRAMAIL_API_BASE_URL: service.base,
        NIMBRAMAIL_UPDATE_PUBLIC_KEY: publicPem.split('\n')[1],
      },
    });
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    page.on('pageerror', (err) => pageErrors.push(String(err)));
    await page.goto(server.url);
  });

  after(async () => {
    await page?.screenshot({ path: join(artifactsDir, 'update-last.png') }).catch(() => {});
    await browser?.close();
    await server?.stop();
    service?.stop();
    assert.deepEqual(pageErrors, []);
  });

  it('offers the announced version and shows why a mismatching download is refused', async () => {
    const banner = page.getByRole('status').filter({ hasText: 'NimbraMail 9.9.9 is available.' });
    await banner.waitFor(kWait);
    await page.screenshot({ path: join(artifactsDir, 'update-available.png') });
    await banner.getByRole('button', { name: 'Install and restart' }).click();
    const failed = page.getByRole('status').filter({ hasText: 'The update failed: checksum mismatch: expected abab' });
    await failed.waitFor(kWait);
    await page.screenshot({ path: join(artifactsDir, 'update-refused.png') });
    // Still running, still answering.
    const version = await page.evaluate(async () => (await (await fetch('/api/GetAppVersion', { method: 'POST', body: '[]' })).json()).result);
    assert.ok(version);
  });
});
