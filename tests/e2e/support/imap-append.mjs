// Puts messages of a test's own into the suite's Dovecot over IMAP (LOGIN, APPEND, LOGOUT), so a
// browser test can read mail made for it without changing the seeded mailbox of every other test.
import { connect } from 'node:tls';
import { readFileSync } from 'node:fs';

const kLimitMs = 15_000; // bounds a failure only

const quote = (s) => `"${String(s).replace(/[\\"]/g, (c) => `\\${c}`)}"`;

/** Appends each message (text with CRLF or LF line ends) to `folder` of the servers' mailbox. */
export async function appendMessages(info, folder, messages) {
  const socket = connect({ host: info.host, port: info.imapsPort, ca: readFileSync(info.caFile), servername: 'localhost' });
  socket.setEncoding('utf8');
  const failed = new Promise((resolve) => socket.once('error', resolve));
  let buffered = '';
  const waiting = [];
  socket.on('data', (chunk) => {
    buffered += chunk;
    for (let i = 0; i < waiting.length; ) {
      const m = buffered.match(waiting[i].pattern);
      if (!m) {
        i++;
        continue;
      }
      buffered = buffered.slice(m.index + m[0].length);
      waiting.splice(i, 1)[0].resolve(m[0]);
    }
  });
  const expect = (pattern) =>
    new Promise((resolve, reject) => {
      const m = buffered.match(pattern);
      if (m) {
        buffered = buffered.slice(m.index + m[0].length);
        return resolve(m[0]);
      }
      const timer = setTimeout(() => reject(new Error(`IMAP: no ${pattern} in ${JSON.stringify(buffered)}`)), kLimitMs);
      waiting.push({ pattern, resolve: (v) => (clearTimeout(timer), resolve(v)) });
      failed.then(reject);
    });
  const tagged = async (tag) => {
    const line = await expect(new RegExp(`^${tag} (OK|NO|BAD)[^\\r\\n]*\\r\\n`, 'm'));
    if (!line.startsWith(`${tag} OK`)) throw new Error(`IMAP: ${line.trim()}`);
  };
  try {
    await expect(/^\* OK[^\r\n]*\r\n/m);
    socket.write(`a1 LOGIN ${quote(info.user)} ${quote(info.password)}\r\n`);
    await tagged('a1');
    let n = 2;
    for (const message of messages) {
      const data = Buffer.from(message.replace(/\r?\n/g, '\r\n'), 'utf8');
      const tag = `a${n++}`;
      socket.write(`${tag} APPEND ${quote(folder)} {${data.length}}\r\n`);
      await expect(/^\+[^\r\n]*\r\n/m);
      socket.write(data);
      socket.write('\r\n');
      await tagged(tag);
    }
    socket.write(`a${n} LOGOUT\r\n`);
  } finally {
    socket.end();
  }
}
