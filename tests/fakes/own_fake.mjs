// The frame of the fake own servers (subsonic.mjs, jellyfin.mjs): routes, a request log, scripted
// faults and the control endpoints, on 127.0.0.1 with a port printed as {"port": N}.
//
// Control endpoints (never logged, no credentials needed):
//   GET    /__control/log      every request so far: {method, path, query, headers: [[name, value], …]
//                              as sent, body (UTF-8 text), bodyLength}
//   POST   /__control/reset    empties the log and the faults (and calls the fake's own reset)
//   POST   /__control/faults   adds a rule {method?, path? | prefix?, actions: [A, …]}; each matching
//                              request takes the rule's next action A: {status, body?, headers?}
//                              answer this instead, or {drop: true} close without an answer
//   DELETE /__control/faults   removes every rule
// A fake adds its own control endpoints with `control(method, path, handler)`.
import { serveOnLoopback } from './loopback_server.mjs';

export function sendJson(response, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length, ...headers });
  response.end(body);
}

export function sendBytes(response, status, body, type, headers = {}) {
  response.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, ...headers });
  response.end(body);
}

export const NOT_FOUND_PAGE = Buffer.from('<!doctype html><title>404 Not Found</title><h1>Not Found</h1>');
export const notFoundPage = (response) => sendBytes(response, 404, NOT_FOUND_PAGE, 'text/html');

// Byte i of a media item is (i * 7 + length of its id) mod 251, so any span can be checked.
function mediaBytes(id, start, end) {
  const bytes = Buffer.alloc(end - start + 1);
  for (let i = start; i <= end; i++) bytes[i - start] = (i * 7 + id.length) % 251;
  return bytes;
}

// Answers one media item of `size` bytes: 200 whole without Range, 206 for one "bytes=S-[E]" range.
export function sendMedia(request, response, id, size, type) {
  const range = request.headers.range;
  if (range === undefined) return sendBytes(response, 200, mediaBytes(id, 0, size - 1), type, { 'Accept-Ranges': 'bytes' });
  const parsed = /^bytes=(\d+)-(\d*)$/.exec(range);
  if (!parsed) return sendBytes(response, 400, Buffer.from('One byte range, please'), 'text/plain');
  const start = Number(parsed[1]);
  const end = parsed[2] === '' ? size - 1 : Math.min(Number(parsed[2]), size - 1);
  if (start >= size || end < start) return sendBytes(response, 416, Buffer.alloc(0), type, { 'Content-Range': `bytes */${size}` });
  sendBytes(response, 206, mediaBytes(id, start, end), type,
    { 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${start}-${end}/${size}` });
}

export function createFake({ onReset = () => {} } = {}) {
  const routes = [];
  const controls = new Map();
  let requestLog = [];
  let faultRules = [];

  function takeFault(method, path) {
    for (const rule of faultRules) {
      if (rule.method && rule.method !== method) continue;
      if (rule.path !== undefined && rule.path !== path) continue;
      if (rule.prefix !== undefined && !path.startsWith(rule.prefix)) continue;
      const action = rule.actions.shift();
      if (rule.actions.length === 0) faultRules = faultRules.filter((other) => other !== rule);
      return action;
    }
    return undefined;
  }

  controls.set('GET /__control/log', (request, response) => sendJson(response, 200, requestLog));
  controls.set('POST /__control/reset', (request, response) => {
    requestLog = [];
    faultRules = [];
    onReset();
    sendJson(response, 200, { ok: true });
  });
  controls.set('POST /__control/faults', (request, response, { body }) => {
    faultRules.push(JSON.parse(body.toString('utf8')));
    sendJson(response, 200, { ok: true });
  });
  controls.set('DELETE /__control/faults', (request, response) => {
    faultRules = [];
    sendJson(response, 200, { ok: true });
  });

  function handle(request, response, body) {
    const [path, query] = splitTarget(request.url);
    const control = controls.get(`${request.method} ${path}`);
    if (control) return control(request, response, { body, query });
    const headers = [];
    for (let i = 0; i < request.rawHeaders.length; i += 2) headers.push([request.rawHeaders[i], request.rawHeaders[i + 1]]);
    requestLog.push({ method: request.method, path, query, headers, body: body.toString('utf8'), bodyLength: body.length });
    const fault = takeFault(request.method, path);
    if (fault?.drop) return request.socket.destroy();
    if (fault?.status !== undefined) {
      return sendBytes(response, fault.status, Buffer.from(fault.body ?? ''), fault.headers?.['Content-Type'] ?? 'text/plain',
        fault.headers ?? {});
    }
    for (const candidate of routes) {
      const match = typeof candidate.pattern === 'string'
        ? (candidate.pattern === path ? [path] : null)
        : candidate.pattern.exec(path);
      if (match && candidate.method === request.method) return candidate.handler(request, response, { body, query, match });
    }
    notFoundPage(response);
  }

  return {
    // `pattern` is an exact path or a RegExp over the path (case as sent).
    route(method, pattern, handler) {
      routes.push({ method, pattern, handler });
    },
    control(method, path, handler) {
      controls.set(`${method} ${path}`, handler);
    },
    listen() {
      serveOnLoopback(handle, (response) => sendBytes(response, 500, Buffer.from('The fake failed'), 'text/plain'));
    },
  };
}

function splitTarget(target) {
  const at = target.indexOf('?');
  return at < 0 ? [target, null] : [target.slice(0, at), target.slice(at + 1)];
}
