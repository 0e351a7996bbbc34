// Starts what the end-to-end tests drive: `nimbramail serve` on a free loopback port with a
// fresh data directory (or, with NIMBRA_E2E_SERVER=mock, a stand-in that serves frontend/dist),
// and Debian's Chromium through playwright-core. Never downloads a browser.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const artifactsDir = join(repoRoot, 'test-artifacts');
mkdirSync(artifactsDir, { recursive: true });

// playwright-core is a dependency of the front end; load it from there.
const requireFromFrontend = createRequire(join(repoRoot, 'frontend', 'package.json'));
const { chromium } = requireFromFrontend('playwright-core');

export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
];

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
  });
}

function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });
}

function binaryPath() {
  return process.env.NIMBRAMAIL_BIN || join(repoRoot, 'build', 'test', 'src', 'nimbramail');
}

const kStartLimitMs = 60_000; // bounds a failure only: an ASan build starts in a few seconds

/**
 * The running server: `url` is the start URL (with its token), `origin` the bare origin,
 * `exited` settles with the exit code when the process ends, `stop()` ends it.
 */
export async function startServer() {
  const dataDir = mkdtempSync(join(tmpdir(), 'nimbra-e2e-'));
  const port = await freePort();
  const mock = process.env.NIMBRA_E2E_SERVER === 'mock';
  const [cmd, args] = mock
    ? [process.execPath, [join(repoRoot, 'tests/e2e/support/mock-server.mjs'), '--port', String(port)]]
    : [binaryPath(), ['serve', '--port', String(port)]];
  const child = spawn(cmd, args, {
    env: { ...process.env, APPDATA: dataDir, XDG_DATA_HOME: dataDir, DISPLAY: '', WAYLAND_DISPLAY: '' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const exited = new Promise((res) => child.on('exit', (code, signal) => res(code ?? signal)));
  let output = '';
  const url = await new Promise((res, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from ${cmd} within ${kStartLimitMs} ms:\n${output}`)), kStartLimitMs);
    const scan = (chunk) => {
      output += chunk;
      // Only a URL with its end in sight: a chunk may stop in the middle of the token.
      const m = output.match(/(https?:\/\/127\.0\.0\.1:\d+\/[^\s"'<>]*)[\s"'<>]/);
      if (m) {
        clearTimeout(timer);
        res(m[1]);
      }
    };
    child.stdout.on('data', scan);
    child.stderr.on('data', scan);
    child.on('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`${cmd} exited (${code}) before printing its URL:\n${output}`));
    });
  });
  return {
    url,
    origin: new URL(url).origin,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
