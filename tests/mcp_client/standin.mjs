// A stand-in for the application's side of the agent socket: greets, answers calls, reports
// progress for calls with a token and ends those calls when they are cancelled.
import net from 'node:net';
import fs from 'node:fs';

const PNG = 'iVBORw0KGgo=';

export function serve(path) {
  const state = { calls: [], cancelled: [] };
  try { fs.unlinkSync(path); } catch {}
  const waiting = new Map(); // call id -> function that answers it
  const server = net.createServer(sock => {
    const send = obj => sock.write(JSON.stringify(obj) + '\n');
    sock.write(JSON.stringify({ halvane: 1, version: 'standin' }) + '\n');
    let buf = '';
    sock.on('data', chunk => {
      buf += chunk.toString('utf8');
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        handle(JSON.parse(line), send);
      }
    });
    sock.on('error', () => {});
  });
  function handle(msg, send) {
    if ('cancel' in msg) {
      state.cancelled.push(msg.cancel);
      waiting.get(msg.cancel)?.();
      return;
    }
    state.calls.push(msg);
    const ok = (structured, content = [{ type: 'text', text: msg.call }]) =>
      send({ id: msg.id, result: { content, isError: false, structuredContent: structured } });
    switch (msg.call) {
      case 'list_computers':
        return ok({ computers: [{ id: 'c1', name: 'Office', os: 'linux' }], client: msg.client, cancelled: state.cancelled });
      case 'act':
        if (msg.progress === null) {
          return ok({ steps: 1 }, [{ type: 'text', text: 'shot' }, { type: 'image', mimeType: 'image/png', data: PNG }]);
        }
        send({ progress: msg.progress, done: 1, total: 3, message: 'step 1 of 3' });
        waiting.set(msg.id, () => {
          waiting.delete(msg.id);
          send({ id: msg.id, result: { content: [{ type: 'text', text: 'stopped: cancelled' }], isError: true,
                                        structuredContent: { error: 'stopped', message: 'cancelled' } } });
        });
        return;
      default:
        return send({ id: msg.id, result: { content: [{ type: 'text', text: 'bad_request: no' }], isError: true,
                                            structuredContent: { error: 'bad_request', message: 'no' } } });
    }
  }
  return new Promise(resolve => server.listen(path, () => resolve({ server, state })));
}
