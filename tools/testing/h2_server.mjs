// A loopback HTTPS file server that speaks HTTP/2 only, for verify-site's
// tests: one connection carries many requests at once there, and the figures
// show whether a client used it so.
//
//   node h2_server.mjs --root DIR --cert PEM --key PEM [--delay-ms N]
//
// Serves DIR, prints the port it listens on as its first line and ends when
// its standard input closes. Each answer waits --delay-ms first, so that
// requests made at once are seen at once. GET /_stats answers {"connections",
// "active", "maxActive", "requests": {path: count}} about the other
// requests; GET /_reset clears them.
import fs from 'node:fs';
import http2 from 'node:http2';
import path from 'node:path';

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const root = path.resolve(options.root);
const delay = Number(options['delay-ms'] ?? 0);

let stats;
const reset = () => { stats = { connections: 0, active: 0, maxActive: 0, requests: {} }; };
reset();

const server = http2.createSecureServer({ cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) });
server.on('session', () => { stats.connections += 1; });
server.on('stream', (stream, headers) => {
  const target = decodeURIComponent(headers[':path'].split('?')[0]);
  if (target === '/_stats' || target === '/_reset') {
    if (target === '/_reset') reset();
    stream.respond({ ':status': 200, 'content-type': 'application/json' });
    stream.end(JSON.stringify(stats));
    return;
  }
  stats.requests[target] = (stats.requests[target] ?? 0) + 1;
  stats.active += 1;
  stats.maxActive = Math.max(stats.maxActive, stats.active);
  let counted = true;
  const done = () => {
    if (counted) stats.active -= 1;
    counted = false;
  };
  stream.on('close', done);
  setTimeout(() => {
    if (stream.destroyed) return;
    const file = path.resolve(root, '.' + target);
    let data = null;
    if (file.startsWith(root + path.sep)) {
      try {
        data = fs.readFileSync(file);
      } catch {
        data = null;
      }
    }
    done();
    if (data === null) {
      stream.respond({ ':status': 404 });
      stream.end();
    } else {
      stream.respond({ ':status': 200, 'content-length': data.length });
      stream.end(data);
    }
  }, delay);
});
server.listen(0, '127.0.0.1', () => { console.log(server.address().port); });
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
