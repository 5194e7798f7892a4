// A webhook receiver for the server's tests, verifying with the official Standard
// Webhooks library. It listens on 127.0.0.1 (a free port, printed as {"port":N} on the
// first line of standard output) and takes:
//   POST /control {"secret"?, "mode"?}  mode "ok" (default), "fail" (answers 500 without
//                                      handling), "stall" (handles, never answers) or
//                                      "redirect" (answers 302) or "endless" (handles,
//                                      answers 200 with a body that never ends)
//   GET  /state                         what was handled: {"processed":[{id,type,dataId}],
//                                      "duplicates","badSignatures","attempts"}
//   POST anything else                  a webhook delivery
// Every delivery's signature is verified, whatever the mode; each webhook-id is handled
// once, and a delivery of an id already handled is answered 200 and counted as a duplicate.
import http from 'node:http';
import { Webhook } from 'standardwebhooks';

const MAX_BODY = 1 << 20;
let secret = null;
let mode = 'ok';
const processed = new Map();
let duplicates = 0;
let badSignatures = 0;
let attempts = 0;
const stalled = new Set();

function reply(res, status, body) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(body));
}

function handleDelivery(req, res, body) {
  attempts += 1;
  let event;
  try {
    if (!secret) throw new Error('no secret yet');
    event = new Webhook(secret).verify(body, req.headers);
  } catch (e) {
    badSignatures += 1;
    process.stderr.write(`bad signature: ${e.message}\n`);
    return reply(res, 400, { error: 'bad signature' });
  }
  if (mode === 'fail') return reply(res, 500, { error: 'told to fail' });
  if (mode === 'redirect') {
    res.writeHead(302, { location: 'http://127.0.0.1:9/elsewhere' });
    return res.end();
  }
  const id = req.headers['webhook-id'];
  if (processed.has(id)) {
    duplicates += 1;
  } else {
    const data = event.data || {};
    processed.set(id, { id, type: event.type, dataId: data.id || data.endpointId || null });
  }
  if (mode === 'stall') {
    stalled.add(res);  // handled, but the answer never comes: the sender times out
    return;
  }
  if (mode === 'endless') {
    // A sender that reads the whole answer waits until its time-out.
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.write('x'.repeat(64 * 1024));
    stalled.add(res);
    return;
  }
  reply(res, 200, { ok: true });
}

const server = http.createServer((req, res) => {
  const chunks = [];
  let size = 0;
  req.on('data', (c) => {
    size += c.length;
    if (size > MAX_BODY) req.destroy();
    else chunks.push(c);
  });
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    if (req.method === 'GET' && req.url === '/state') {
      return reply(res, 200, { processed: [...processed.values()], duplicates, badSignatures, attempts, mode });
    }
    if (req.method === 'POST' && req.url === '/control') {
      const c = JSON.parse(body || '{}');
      if (c.secret) secret = c.secret;
      if (c.mode) mode = c.mode;
      return reply(res, 200, { mode });
    }
    if (req.method === 'POST') return handleDelivery(req, res, body);
    reply(res, 404, { error: 'not found' });
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});

const shutdown = () => {
  for (const res of stalled) res.destroy();
  server.close(() => process.exit(0));
  setTimeout(() => process.exit(0), 500).unref();
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
