// The fake Kestle service's shared ground: its state (accounts, device tokens, the online
// catalog), the answer and request-check helpers, the route table every area adds to, the control
// paths, the request log, scripted faults and the server. Areas import what they need from here.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { serveOnLoopback } from '../loopback_server.mjs';

export const APP_VERSION_HEADER = 'x-sonvella-app-version';
export const RESET_CODE = '123456';

// ---- State -------------------------------------------------------------------------------------

export const users = new Map(); // email -> {email, username, password, kestle}
export const tokens = new Map(); // device token -> email
export const webSessions = new Map(); // session cookie value -> email
export let requestLog = [];
export let faultRules = [];
const held = new Map(); // a hold's name -> the answers waiting for /__control/release
const released = new Set(); // names released already: a request held under one later goes on at once

export function addUser({ email, username, password, kestle, isAdmin }) {
  users.set(email, { email, username, password, kestle, isAdmin });
}
addUser({ email: 'ada@example.com', username: 'ada', password: 'correct horse', kestle: true });
addUser({ email: 'bo@example.com', username: 'bo', password: 'pw-bo', kestle: false });

// The account's online library; /__control/catalog replaces it.
export let albums = [
  {
    id: 'alb1', name: 'First Light', artist: 'Ada Band', hasArt: true, year: 2001,
    tracks: [
      { id: 'trk1', title: 'Morning', suffix: 'mp3', size: 10485760, trackNo: 1, canDownload: true },
      { id: 'trk2', title: 'Noon', suffix: 'flac', size: 1000, trackNo: 2, canDownload: true },
    ],
  },
  { id: 'alb2', name: 'Second Wind', artist: 'Bo Trio', hasArt: false, year: 1999, tracks: [] },
];
export let tracksById = new Map();
export function setCatalog(list) {
  albums = list.map((album) => ({ ...album, tracks: album.tracks ?? [] }));
  tracksById = new Map(albums.flatMap((album) => album.tracks.map((track) => [track.id, track])));
}
setCatalog(albums);

// ---- Answers -----------------------------------------------------------------------------------

export function sendJson(response, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length, ...headers });
  response.end(body);
}

export function sendBytes(response, status, body, type, headers = {}) {
  response.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, ...headers });
  response.end(body);
}

export const refuse = (response, status, error) => sendJson(response, status, { error });

export function userRecord(user) {
  const record = { id: `usr-${user.username}`, email: user.email, username: user.username, kestle: user.kestle };
  if (user.isAdmin) record.isAdmin = true;
  return record;
}

// The service's sign-in answer leaves `kestle` out for accounts that never had one.
export function deviceUser(user) {
  const record = { email: user.email, username: user.username };
  if (user.kestle !== undefined) record.kestle = user.kestle;
  return record;
}

export function newToken(prefix) {
  return `${prefix}_${randomBytes(18).toString('hex')}`;
}

// ---- Request checks ----------------------------------------------------------------------------

export function header(request, name) {
  return request.headers[name];
}

export function bearerUser(request) {
  const value = header(request, 'authorization') ?? '';
  const match = /^Bearer ([A-Za-z0-9_.-]+)$/.exec(value);
  if (!match) return null;
  const email = tokens.get(match[1]);
  return email ? users.get(email) ?? null : null;
}

export function isJsonRequest(request) {
  return (header(request, 'content-type') ?? '').split(';')[0].trim() === 'application/json';
}

// The body as a JSON object whose members all have the given types; a text for the refusal otherwise.
export function jsonObject(request, body, members, { exact = false } = {}) {
  if (!isJsonRequest(request)) return { error: 'Send JSON' };
  let value;
  try {
    value = JSON.parse(body.toString('utf8'));
  } catch {
    return { error: 'The body is not JSON' };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { error: 'Send a JSON object' };
  for (const [name, { type, optional }] of Object.entries(members)) {
    if (!(name in value)) {
      if (optional) continue;
      return { error: `Missing ${name}` };
    }
    if (typeof value[name] !== type) return { error: `${name} must be a ${type}` };
  }
  if (exact) {
    for (const name of Object.keys(value)) if (!(name in members)) return { error: `Unknown member ${name}` };
  }
  return { value };
}

export function cookieValue(request, name) {
  for (const part of (header(request, 'cookie') ?? '').split(';')) {
    const [key, ...rest] = part.trim().split('=');
    if (key === name) return rest.join('=');
  }
  return null;
}

// ---- Routes ------------------------------------------------------------------------------------

export const routes = [];
// `pattern` is an exact path or a RegExp over the path; `open` routes need no device token (a
// function decides per request);
// `appVersion: false` routes are reached by clients that send no X-Sonvella-App-Version;
// `logBytes: false` routes (large binary bodies) log the body's SHA-256 instead of its text.
export function route(method, pattern, handler, { open = false, appVersion = true, logBytes = true } = {}) {
  routes.push({ method, pattern, handler, open, appVersion, logBytes });
}

// An exact path wins over a pattern that also fits it (/api/library/albums/matched over
// /api/library/albums/ID), whichever area was mounted first.
export function findRoute(method, path) {
  let pathKnown = false;
  const exactFirst = [...routes.filter((r) => typeof r.pattern === 'string'), ...routes.filter((r) => typeof r.pattern !== 'string')];
  for (const candidate of exactFirst) {
    const match = typeof candidate.pattern === 'string'
      ? (candidate.pattern === path ? [path] : null)
      : candidate.pattern.exec(path);
    if (!match) continue;
    pathKnown = true;
    if (candidate.method === method || (method === 'HEAD' && candidate.method === 'GET')) return { route: candidate, match };
  }
  return { pathKnown };
}

// ---- Catalog records ---------------------------------------------------------------------------

// A catalog album's artist: its `artistId` when the catalog names one, else an id made from the
// name and the owner, so that a household member's artist is another than the user's own.
export const artistIdOf = (album) => album.artistId ?? `ar${Buffer.from(`${album.artist}\n${album.owner ?? ''}`).toString('hex')}`;

// An album record as the service lists it, with its artist's id; `genre` and `owner` (a household
// member's album) only when the catalog gives them.
export const albumSummary = (album) => {
  const { id, name, artist, hasArt, year, genre, owner, tracks } = album;
  return {
    id, name, artist, artistId: artistIdOf(album), hasArt, year, trackCount: tracks.length,
    ...(genre === undefined ? {} : { genre }), ...(owner === undefined ? {} : { owner }),
  };
};

// UTF-8 byte order of the lower-cased texts: the order the program's listings use, never a locale's.
export function byLowerCaseBytes(a, b) {
  return Buffer.compare(Buffer.from(a.toLowerCase()), Buffer.from(b.toLowerCase()));
}

// A service track record: the catalog's track with its album's id, name and artist.
export function trackRecord(album, track) {
  const { bytes, ...record } = track;
  return { ...record, albumId: album.id, album: album.name, artist: track.artist ?? album.artist };
}

export function catalogTrack(id) {
  for (const album of albums) {
    const track = album.tracks.find((candidate) => candidate.id === id);
    if (track) return trackRecord(album, track);
  }
  return null;
}

// ---- Control -----------------------------------------------------------------------------------

// Control paths that the areas add: `handler(request, response, json)`, where json() reads the body.
const controls = new Map();
export function addControl(method, path, handler) {
  controls.set(`${method} ${path}`, handler);
}

function control(request, response, path, body) {
  const json = () => JSON.parse(body.toString('utf8') || '{}');
  const key = `${request.method} ${path}`;
  switch (key) {
    case 'GET /__control/log': return sendJson(response, 200, requestLog);
    case 'POST /__control/reset':
      requestLog = [];
      faultRules = [];
      released.clear();
      return sendJson(response, 200, { ok: true });
    case 'POST /__control/users': addUser(json()); return sendJson(response, 200, { ok: true });
    case 'GET /__control/tokens':
      return sendJson(response, 200, [...tokens].map(([token, email]) => ({ token, email })));
    case 'POST /__control/revoke': tokens.clear(); return sendJson(response, 200, { ok: true });
    case 'POST /__control/catalog': {
      const { albums: list } = json();
      if (!Array.isArray(list)) return refuse(response, 400, 'A catalog needs albums');
      setCatalog(list);
      return sendJson(response, 200, { ok: true, albums: albums.length, tracks: tracksById.size });
    }
    case 'POST /__control/tracks': {
      const { id, suffix, file } = json();
      const bytes = readFileSync(file);
      tracksById.set(id, { id, title: id, suffix, size: bytes.length, trackNo: 1, bytes });
      return sendJson(response, 200, { ok: true });
    }
    case 'POST /__control/faults': {
      const rule = json();
      if (!Array.isArray(rule.actions) || rule.actions.length === 0) return refuse(response, 400, 'A rule needs actions');
      faultRules.push(rule);
      return sendJson(response, 200, { ok: true });
    }
    case 'DELETE /__control/faults': faultRules = []; released.clear(); return sendJson(response, 200, { ok: true });
    case 'POST /__control/release': {
      const { name } = json();
      if (typeof name !== 'string') return refuse(response, 400, 'A release needs a name');
      const waiting = held.get(name) ?? [];
      held.delete(name);
      released.add(name);
      for (const answer of waiting) answer();
      return sendJson(response, 200, { ok: true, released: waiting.length });
    }
    default: {
      const added = controls.get(key);
      if (added) return added(request, response, json);
      return refuse(response, 404, `No control ${key}`);
    }
  }
}

function nextFault(method, path) {
  const index = faultRules.findIndex((rule) =>
    (rule.method === undefined || rule.method === method) &&
    (rule.path === undefined || rule.path === path) &&
    (rule.prefix === undefined || path.startsWith(rule.prefix)));
  if (index < 0) return null;
  const action = faultRules[index].actions.shift();
  if (faultRules[index].actions.length === 0) faultRules.splice(index, 1);
  return action;
}

// ---- Server ------------------------------------------------------------------------------------

function pairs(rawHeaders) {
  const list = [];
  for (let i = 0; i < rawHeaders.length; i += 2) list.push([rawHeaders[i], rawHeaders[i + 1]]);
  return list;
}

function handle(request, response, body) {
  const questionMark = request.url.indexOf('?');
  const path = questionMark < 0 ? request.url : request.url.slice(0, questionMark);
  const query = questionMark < 0 ? null : request.url.slice(questionMark + 1);
  if (path.startsWith('/__control/')) return control(request, response, path, body);

  // `start` and `end` (milliseconds) show whether two requests were in flight at the same time;
  // `arrived` is when the head came in, so `start` − `arrived` is the time the body took.
  const entry = {
    method: request.method, path, query, headers: pairs(request.rawHeaders), bodyLength: body.length,
    arrived: request.arrivedAt, start: Date.now(),
  };
  response.on('finish', () => { entry.end = Date.now(); });
  if (findRoute(request.method, path).route?.logBytes === false) entry.sha256 = createHash('sha256').update(body).digest('hex');
  else entry.body = body.toString('utf8');
  requestLog.push(entry);

  const fault = nextFault(request.method, path);
  const respond = () => {
    if (fault && 'status' in fault) {
      const text = fault.bodyLength !== undefined ? Buffer.alloc(fault.bodyLength, 'x') : fault.body ?? '';
      const headers = fault.headers ?? { 'Content-Type': 'application/json; charset=utf-8' };
      response.writeHead(fault.status, { 'Content-Length': Buffer.byteLength(text), ...headers });
      return response.end(text);
    }
    if (fault?.asStatus !== undefined) {
      const writeHead = response.writeHead.bind(response);
      response.writeHead = (status, ...rest) => writeHead(fault.asStatus, ...rest);
    }
    serve(request, response, path, query, body);
  };
  if (fault?.drop) return request.socket.destroy();
  if (fault?.truncate) {
    response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': 100 });
    response.write('{"partial"');
    return setTimeout(() => request.socket.destroy(), 20);
  }
  if (fault?.trickle) tricklePaced(response, fault.trickle);
  if (fault?.stallAfter !== undefined) stallAfter(response, fault.stallAfter);
  if (fault?.hold !== undefined && !released.has(fault.hold)) {
    if (!held.has(fault.hold)) held.set(fault.hold, []);
    return held.get(fault.hold).push(respond);
  }
  if (fault?.delayMs) return setTimeout(respond, fault.delayMs);
  respond();
}

// Sends the body's first `bytes` and then nothing, as a service that stalls in the middle of a song;
// the answer ends only when the client gives up.
function stallAfter(response, bytes) {
  response.end = (body) => {
    if (body && body.length > 0) response.write(body.subarray(0, Math.min(bytes, body.length - 1)));
  };
}

// Sends the answer's body at about `bytesPerSecond`, in tenths of a second, until the client leaves.
function tricklePaced(response, bytesPerSecond) {
  const end = response.end.bind(response);
  response.end = (body) => {
    if (!body || body.length === 0) return end(body);
    const step = Math.max(1, Math.round(bytesPerSecond / 10));
    let sent = 0;
    const timer = setInterval(() => {
      if (response.destroyed) return clearInterval(timer);
      const next = body.subarray(sent, sent + step);
      sent += next.length;
      if (sent >= body.length) {
        clearInterval(timer);
        end(next);
      } else response.write(next);
    }, 100);
    response.on('close', () => clearInterval(timer));
  };
}

function serve(request, response, path, query, body) {
  const found = findRoute(request.method, path);
  if (header(request, APP_VERSION_HEADER) === undefined && found.route?.appVersion !== false) {
    return refuse(response, 400, 'Missing X-Sonvella-App-Version');
  }
  // Every administration path, known or not, is refused to anyone who isn't an administrator.
  if (path.startsWith('/api/admin/')) {
    const user = bearerUser(request);
    if (!user) return refuse(response, 401, 'Sign in again');
    if (!user.isAdmin) return refuse(response, 403, 'Administrators only');
  }
  if (!found.route) return refuse(response, found.pathKnown ? 405 : 404, found.pathKnown ? 'Method not allowed' : 'Not found');
  const context = { body, query, match: found.match };
  const open = typeof found.route.open === 'function' ? found.route.open() : found.route.open;
  if (!open) {
    const user = bearerUser(request);
    if (!user) return refuse(response, 401, 'Sign in again');
    context.user = user;
    context.token = header(request, 'authorization').slice('Bearer '.length);
  }
  found.route.handler(request, response, context);
}

// Serves every mounted area on the loopback port; the entry calls it after importing the areas.
export function startService() {
  serveOnLoopback(handle, (response) => refuse(response, 500, 'The fake failed'));
}
