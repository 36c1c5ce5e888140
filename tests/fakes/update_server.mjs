// A fake of the update manifest host, on 127.0.0.1 with a port of its own choosing.
//
//   node update_server.mjs --dir DIR
//
// Prints {"port": N} as its first line, then one JSON line per request (also appended to
// DIR/requests.jsonl). Serves, for GET only:
//   /downloads/sonvella-latest.json  DIR/sonvella-latest.json, with "{base}" replaced by its own
//                                    address (http://127.0.0.1:N)
//   /packages/NAME                   DIR/packages/NAME
// Strict like the real host: other methods get 405, unknown paths 404, and a request that carries
// credentials (Authorization or Cookie) or no SonvellaDesktop User-Agent gets 400.
// Faults, read from DIR/faults.json before every request: {"manifest": F, "package": F} where F is
// a status number to answer with, "garbage" (a body that isn't JSON), "truncate" (half the body,
// then the connection drops) or "hang" (never answers).
import { createServer } from 'node:http';
import { readFileSync, existsSync, appendFileSync } from 'node:fs';
import { join } from 'node:path';

const dirFlag = process.argv.indexOf('--dir');
if (dirFlag < 0 || !process.argv[dirFlag + 1]) {
  console.error('usage: node update_server.mjs --dir DIR');
  process.exit(2);
}
const dir = process.argv[dirFlag + 1];
let base = '';

function faults() {
  const file = join(dir, 'faults.json');
  if (!existsSync(file)) return {};
  return JSON.parse(readFileSync(file, 'utf8'));
}

function log(entry) {
  const line = JSON.stringify(entry);
  console.log(line);
  appendFileSync(join(dir, 'requests.jsonl'), line + '\n');
}

function answer(response, status, body, type = 'text/plain') {
  response.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
  response.end(body);
}

// Applies a scripted fault; true when it answered (or chose never to answer).
function applyFault(fault, response, body) {
  if (fault === undefined) return false;
  if (typeof fault === 'number') {
    answer(response, fault, `scripted ${fault}`);
  } else if (fault === 'garbage') {
    answer(response, 200, '<html>not a manifest</html>', 'text/html');
  } else if (fault === 'truncate') {
    response.writeHead(200, { 'Content-Length': body.length });
    response.write(body.subarray(0, Math.floor(body.length / 2)));
    setTimeout(() => response.socket.destroy(), 20);
  } else if (fault !== 'hang') {
    throw new Error(`unknown fault ${fault}`);
  }
  return true;
}

const server = createServer((request, response) => {
  const path = new URL(request.url, base).pathname;
  const scripted = faults();
  log({ method: request.method, path, userAgent: request.headers['user-agent'] ?? null });
  if (request.method !== 'GET') return answer(response, 405, 'GET only');
  if (request.headers.authorization !== undefined || request.headers.cookie !== undefined)
    return answer(response, 400, 'update requests carry no credentials');
  if (!(request.headers['user-agent'] ?? '').startsWith('SonvellaDesktop/'))
    return answer(response, 400, 'unknown client');

  if (path === '/downloads/sonvella-latest.json') {
    const file = join(dir, 'sonvella-latest.json');
    if (!existsSync(file)) return answer(response, 404, 'no manifest');
    const body = Buffer.from(readFileSync(file, 'utf8').replaceAll('{base}', base));
    if (applyFault(scripted.manifest, response, body)) return;
    return answer(response, 200, body.toString(), 'application/json');
  }
  const match = /^\/packages\/([A-Za-z0-9._-]+)$/.exec(path);
  if (match && !match[1].includes('..')) {
    const file = join(dir, 'packages', match[1]);
    if (!existsSync(file)) return answer(response, 404, 'no such package');
    const body = readFileSync(file);
    if (applyFault(scripted.package, response, body)) return;
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    return response.end(body);
  }
  answer(response, 404, 'not found');
});

server.listen(0, '127.0.0.1', () => {
  base = `http://127.0.0.1:${server.address().port}`;
  console.log(JSON.stringify({ port: server.address().port }));
});
process.on('SIGTERM', () => process.exit(0));
