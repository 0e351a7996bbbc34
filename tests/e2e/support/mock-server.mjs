// A stand-in for `nimbramail serve` while developing the page: serves frontend/dist, answers a
// few methods, "service not initialized" for the rest, and prints its URL with a token like the
// real server. Not part of the regular run.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = resolve(dirname(fileURLToPath(import.meta.url)), '../../../frontend/dist');
const port = Number(process.argv[process.argv.indexOf('--port') + 1]) || 8787;
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };
const answers = {
  GetAppVersion: 'mock', ListAccounts: [], GetUnifiedFolderCounts: [], GetPendingScheduledCount: 0, QuitApp: null,
  GetGeneralSettings: { undoSendDelaySeconds: 5, followUpDefaultDays: 3 }, GetAutostartEnabled: false,
};

const server = createServer(async (req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  if (path === '/api/events') {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    res.write(': mock\n\n');
    return;
  }
  if (path.startsWith('/api/')) {
    const method = path.slice(5);
    let body = '';
    for await (const chunk of req) body += chunk;
    const args = body ? JSON.parse(body) : [];
    // Every answered method takes no arguments.
    const answer = !(method in answers)
      ? { error: 'service not initialized', code: 'unavailable' }
      : args.length === 0
        ? { result: answers[method] }
        : { error: `${method}: expects 0 arguments, got ${args.length}` };
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify(answer));
    if (method === 'QuitApp' && 'result' in answer) setTimeout(() => process.exit(0), 50);
    return;
  }
  const file = normalize(join(dist, path === '/' ? 'index.html' : path));
  if (!file.startsWith(dist)) return res.writeHead(403).end();
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
server.listen(port, '127.0.0.1', () => console.log(`NimbraMail: http://127.0.0.1:${port}/?token=mock`));
