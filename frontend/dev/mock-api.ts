// A stand-in back end for `vite dev` without a running program: a few answers, every other
// method "service not initialized", and an event stream that stays open.
import type { Plugin } from 'vite';

const answers: Record<string, unknown> = {
  GetAppVersion: 'dev',
  ListAccounts: [],
  GetUnifiedFolderCounts: [],
  GetGeneralSettings: { undoSendDelaySeconds: 5, followUpDefaultDays: 3 },
  GetAutostartEnabled: false,
  GetPendingScheduledCount: 0,
  QuitApp: null,
};

export function mockApi(): Plugin {
  return {
    name: 'nimbramail-mock-api',
    apply: 'serve',
    configureServer(server) {
      server.middlewares.use('/api', (req, res) => {
        const method = (req.url ?? '').replace(/^\//, '').split('?')[0];
        if (method === 'events') {
          res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
          res.write(': mock stream\n\n');
          return;
        }
        res.setHeader('Content-Type', 'application/json');
        res.end(JSON.stringify(method in answers ? { result: answers[method] } : { error: 'service not initialized' }));
      });
    },
  };
}
