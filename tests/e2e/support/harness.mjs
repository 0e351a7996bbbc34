// Starts what the end-to-end tests drive: `nimbramail serve` on a free loopback port with a
// fresh data directory (or, with NIMBRA_E2E_SERVER=mock, a stand-in that serves frontend/dist),
// and Debian's Chromium through playwright-core. Never downloads a browser.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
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

// Runs the program inside a private D-Bus session with an unlocked gnome-keyring, so that account
// passwords have a credential store; the newline is the unlock password (none creates no keyring).
const kKeyringScript = "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$0\" \"$@\"";
// The same, with the suite's notification server on that bus first (its lines go to a file).
const kNotifyScript =
  "echo '' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && " +
  '{ "$NIMBRA_NOTIFY_DAEMON" >"$NIMBRA_NOTIFY_LOG" 2>&1 & } && ' +
  'until grep -q ready "$NIMBRA_NOTIFY_LOG" 2>/dev/null; do sleep 0.05; done && exec "$0" "$@"';

function notificationDaemonPath() {
  return process.env.NIMBRA_NOTIFY_DAEMON_BIN || join(repoRoot, 'build', 'test', 'tests', 'notification_daemon');
}

/** What the suite's notification server received: one object per notification, and its clicks. */
function notificationServer(logFile) {
  const lines = () =>
    existsSync(logFile)
      ? readFileSync(logFile, 'utf8')
          .split('\n')
          .filter((l) => l.startsWith('{'))
          .map((l) => JSON.parse(l))
      : [];
  return {
    /** Every notification shown so far ({id, summary, body, hints, actions, ...}). */
    shown: () => lines().filter((l) => 'summary' in l),
    /** Clicks the newest notification, as a user would. */
    clickNewest() {
      const ready = lines().find((l) => l.ready);
      process.kill(ready.pid, 'SIGUSR1');
    },
  };
}

/**
 * The running server: `url` is the start URL (with its token), `origin` the bare origin,
 * `exited` settles with the exit code when the process ends, `stop()` ends it. `env` adds to the
 * program's environment; `keyring` gives it a private credential store (the user's is never used);
 * `notifications` (with `keyring`) puts the suite's notification server on its bus, reachable as
 * the result's `notifications`.
 */
export async function startServer({ env = {}, keyring = false, notifications = false } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), 'nimbra-e2e-'));
  const port = await freePort();
  const mock = process.env.NIMBRA_E2E_SERVER === 'mock';
  let [cmd, args] = mock
    ? [process.execPath, [join(repoRoot, 'tests/e2e/support/mock-server.mjs'), '--port', String(port)]]
    : [binaryPath(), ['serve', '--port', String(port)]];
  const extra = { ...env };
  if (keyring && !mock) {
    for (const dir of ['home', 'run']) mkdirSync(join(dataDir, dir), { mode: 0o700 });
    Object.assign(extra, { HOME: join(dataDir, 'home'), XDG_RUNTIME_DIR: join(dataDir, 'run') });
    const script = notifications ? kNotifyScript : kKeyringScript;
    if (notifications) {
      Object.assign(extra, { NIMBRA_NOTIFY_DAEMON: notificationDaemonPath(), NIMBRA_NOTIFY_LOG: join(dataDir, 'notifications.log') });
    }
    [cmd, args] = ['/usr/bin/dbus-run-session', ['--', '/bin/sh', '-c', script, cmd, ...args]];
  }
  const child = spawn(cmd, args, {
    env: { ...process.env, APPDATA: dataDir, XDG_DATA_HOME: dataDir, DISPLAY: '', WAYLAND_DISPLAY: '', ...extra },
    stdio: ['ignore', 'pipe', 'pipe'],
    // Its own process group: the bus, the keyring and the program end together.
    detached: keyring,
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
    notifications: notifications ? notificationServer(join(dataDir, 'notifications.log')) : null,
    exited,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const signal = (name) => (keyring ? process.kill(-child.pid, name) : child.kill(name));
        signal('SIGTERM');
        const timer = setTimeout(() => signal('SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

function mailServersPath() {
  return process.env.NIMBRA_MAIL_SERVERS_BIN || join(repoRoot, 'build', 'test', 'tests', 'mail_servers');
}

/**
 * The suite's Dovecot and SMTP server with one seeded mailbox (tests/servers). `info` holds the
 * ports, the mailbox's user and password and the CA file the program must trust; `count(folder,
 * subject)` asks Dovecot how many messages of the folder carry the subject; `received(recipient)`
 * lists what the SMTP server accepted for that address ({from, data}); `stop()` ends them.
 */
export async function startMailServers() {
  const child = spawn(mailServersPath(), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((res) => child.on('exit', (code, signal) => res(code ?? signal)));
  const lines = [];
  const waiting = [];
  let buffered = '';
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let end; (end = buffered.indexOf('\n')) >= 0; ) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      const next = waiting.shift();
      if (next) next(line);
      else lines.push(line);
    }
  });
  const nextLine = () =>
    new Promise((res, reject) => {
      if (lines.length) return res(lines.shift());
      waiting.push(res);
      exited.then((code) => reject(new Error(`mail servers exited (${code})`)));
    });
  const info = JSON.parse(await nextLine());
  return {
    info,
    async count(folder, subject = '') {
      child.stdin.write(JSON.stringify({ count: folder, subject }) + '\n');
      const answer = JSON.parse(await nextLine());
      if (answer.error) throw new Error(answer.error);
      return answer.count;
    },
    async received(recipient) {
      child.stdin.write(JSON.stringify({ received: recipient }) + '\n');
      const answer = JSON.parse(await nextLine());
      if (answer.error) throw new Error(answer.error);
      return answer.messages;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}
