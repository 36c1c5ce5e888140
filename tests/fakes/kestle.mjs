// A fake of the Kestle service's HTTP interface, on 127.0.0.1 with a port of its own choosing.
//
//   node kestle.mjs [--port N]
//
// Prints {"port": N} as its first line. Strict like the real service: every request must carry
// "X-Sonvella-App-Version"; every path under /api/ except the account endpoints needs a valid
// device token ("Authorization: Bearer …", 401 otherwise); request bodies are checked member by
// member. Answers are JSON unless said otherwise.
//
// Service endpoints (add new ones with `route(method, pattern, handler)` in their own section):
//   POST /api/auth/device          device sign-in: body exactly {appVersion, deviceName, login,
//                                  password, platform}, compact, keys sorted; 200 {token, user}
//   GET  /api/me                   the account of the token
//   GET  /api/auth/status          what the sign-in screens offer (open)
//   POST /api/auth/join|signup     {email, password[, username]}: new account, web-session cookies
//   POST /api/auth/reset           {email, code "123456", password}: new password, cookies
//   POST /api/auth/signout         closes the web session named by the cookie
//   POST /api/auth/device/signout  forgets the device token
//   GET  /api/library/albums[/ID]  the account's albums, an album with its tracks
//   GET  /api/history?tz=…[&days=N&before=DATE]  plays by day from the albums' `playedOn` dates:
//                                  {days: [{date, albums: [{album, plays}]}], next}
//   POST /api/playlists            {name, trackIds}: a new playlist of catalog tracks; {playlist}
//   GET  /api/playlists/ID         {playlist, tracks}
//   GET  /api/library/genres       {genres: [{name, albumCount}]} by exact genre, lower-cased byte order
//   GET  /api/library/tracks       {tracks, total}: `limit` (at most 500) tracks from `offset`, in the
//                                  program's track order for `sort`, filtered by starred, genre, q
//                                  and from=mine; tracks take their album's members unless set
//   GET  /api/library/search?q=T   {artists, albums, tracks, q} whose names hold T, 50 of each
//   GET  /api/library/artists      {artists: [{id, name, albumCount, owner}]} of the catalog's album
//                                  artists, in the program's artist order (sort=recent: newest
//                                  album first); from=mine or household, genre; refuses place
//   GET  /api/library/artists/ID   {artist, albums}
//   GET  /api/art/ID               a small PNG (not JSON)
//   GET  /api/cover-options?q=TEXT cover choices for a search text: {q, options: [{id, url}]}
//   GET  /api/stream/ID, /api/download/ID   audio bytes, one byte range: 206 + Content-Range
//   GET  /rest/ping.view           a Subsonic-style ping
//   GET  /healthz                  "ok" as text
//
// Control endpoints (never logged, no credentials needed):
//   GET    /__control/log          every request so far: {method, path, query, headers: [[name,
//                                  value], …] as sent, body (UTF-8 text), bodyLength}
//   POST   /__control/reset        empties the log and the faults
//   POST   /__control/users        adds or replaces an account {email, username, password, kestle?}
//   GET    /__control/tokens       the device tokens in force: [{token, email}]
//   POST   /__control/revoke       forgets every device token (the service no longer knows them)
//   POST   /__control/catalog      replaces the online library: {albums: [{id, name, artist, year,
//                                  hasArt, genre?, tracks: [{id, title, …}]}]}
//   POST   /__control/tracks       adds a track whose bytes are a real audio file {id, suffix, file}
//   POST   /__control/faults       adds a rule {method?, path? | prefix?, actions: [A, …]}; each
//                                  request that matches takes the rule's next action A, and the
//                                  rule ends when its actions are used up. A is one of
//                                  {status, body? | bodyLength?, headers?, delayMs?}  answer this
//                                  instead (bodyLength: that many bytes "x"),
//                                  {asStatus, delayMs?}  answer normally but with this status,
//                                  {delayMs}  answer normally, later,
//                                  {drop: true}  close the connection without an answer (a
//                                  client may send the request again on a fresh connection),
//                                  {truncate: true}  promise 100 bytes, send 10, close.
//   DELETE /__control/faults       removes every rule
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { serveOnLoopback } from './loopback_server.mjs';

const APP_VERSION_HEADER = 'x-sonvella-app-version';
const RESET_CODE = '123456';

// ---- State -------------------------------------------------------------------------------------

const users = new Map(); // email -> {email, username, password, kestle}
const tokens = new Map(); // device token -> email
const webSessions = new Map(); // session cookie value -> email
let requestLog = [];
let faultRules = [];

function addUser({ email, username, password, kestle }) {
  users.set(email, { email, username, password, kestle });
}
addUser({ email: 'ada@example.com', username: 'ada', password: 'correct horse', kestle: true });
addUser({ email: 'bo@example.com', username: 'bo', password: 'pw-bo', kestle: false });

// The account's online library; /__control/catalog replaces it.
let albums = [
  {
    id: 'alb1', name: 'First Light', artist: 'Ada Band', hasArt: true, year: 2001,
    tracks: [
      { id: 'trk1', title: 'Morning', suffix: 'mp3', size: 10485760, trackNo: 1 },
      { id: 'trk2', title: 'Noon', suffix: 'flac', size: 1000, trackNo: 2 },
    ],
  },
  { id: 'alb2', name: 'Second Wind', artist: 'Bo Trio', hasArt: false, year: 1999, tracks: [] },
];
let tracksById = new Map();
function setCatalog(list) {
  albums = list.map((album) => ({ ...album, tracks: album.tracks ?? [] }));
  tracksById = new Map(albums.flatMap((album) => album.tracks.map((track) => [track.id, track])));
}
setCatalog(albums);

// ---- Answers -----------------------------------------------------------------------------------

function sendJson(response, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  response.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length, ...headers });
  response.end(body);
}

function sendBytes(response, status, body, type, headers = {}) {
  response.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, ...headers });
  response.end(body);
}

const refuse = (response, status, error) => sendJson(response, status, { error });

function userRecord(user) {
  return { id: `usr-${user.username}`, email: user.email, username: user.username, kestle: user.kestle };
}

// The service's sign-in answer leaves `kestle` out for accounts that never had one.
function deviceUser(user) {
  const record = { email: user.email, username: user.username };
  if (user.kestle !== undefined) record.kestle = user.kestle;
  return record;
}

function newToken(prefix) {
  return `${prefix}_${randomBytes(18).toString('hex')}`;
}

// ---- Request checks ----------------------------------------------------------------------------

function header(request, name) {
  return request.headers[name];
}

function bearerUser(request) {
  const value = header(request, 'authorization') ?? '';
  const match = /^Bearer ([A-Za-z0-9_.-]+)$/.exec(value);
  if (!match) return null;
  const email = tokens.get(match[1]);
  return email ? users.get(email) ?? null : null;
}

function isJsonRequest(request) {
  return (header(request, 'content-type') ?? '').split(';')[0].trim() === 'application/json';
}

// The body as a JSON object whose members all have the given types; a text for the refusal otherwise.
function jsonObject(request, body, members, { exact = false } = {}) {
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

function cookieValue(request, name) {
  for (const part of (header(request, 'cookie') ?? '').split(';')) {
    const [key, ...rest] = part.trim().split('=');
    if (key === name) return rest.join('=');
  }
  return null;
}

// ---- Routes ------------------------------------------------------------------------------------

const routes = [];
// `pattern` is an exact path or a RegExp over the path; `open` routes need no device token.
function route(method, pattern, handler, { open = false } = {}) {
  routes.push({ method, pattern, handler, open });
}

function findRoute(method, path) {
  let pathKnown = false;
  for (const candidate of routes) {
    const match = typeof candidate.pattern === 'string'
      ? (candidate.pattern === path ? [path] : null)
      : candidate.pattern.exec(path);
    if (!match) continue;
    pathKnown = true;
    if (candidate.method === method || (method === 'HEAD' && candidate.method === 'GET')) return { route: candidate, match };
  }
  return { pathKnown };
}

// Account endpoints.

route('POST', '/api/auth/device', (request, response, { body }) => {
  const members = { appVersion: {}, deviceName: {}, login: {}, password: {}, platform: {} };
  for (const name of Object.keys(members)) members[name] = { type: 'string' };
  const { value, error } = jsonObject(request, body, members, { exact: true });
  if (error) return refuse(response, 400, error);
  // The program writes the body compactly with its keys in sorted order.
  const sorted = Object.fromEntries(Object.keys(value).sort().map((name) => [name, value[name]]));
  if (body.toString('utf8') !== JSON.stringify(sorted)) return refuse(response, 400, 'Write the body compactly, keys sorted');
  if (!['linux', 'windows', 'macos'].includes(value.platform)) return refuse(response, 400, 'Unknown platform');
  if (value.appVersion !== header(request, APP_VERSION_HEADER)) return refuse(response, 400, 'Version mismatch');
  const user = [...users.values()].find((candidate) => candidate.email === value.login || candidate.username === value.login);
  if (!user || user.password !== value.password) return refuse(response, 401, 'Wrong email or password');
  const token = newToken('dev');
  tokens.set(token, user.email);
  sendJson(response, 200, { token, user: deviceUser(user) });
}, { open: true });

route('GET', '/api/me', (request, response, { user }) => sendJson(response, 200, userRecord(user)));

// What the sign-in screens ask before anyone is signed in.
const SERVICE_STATUS = {
  needsSetup: false, signupMode: 'open', householdSignups: false, setupCodeRequired: false,
  publicSearch: false, freeAccounts: true, termsUrl: null, analyticsKey: null,
};
route('GET', '/api/auth/status', (request, response) => sendJson(response, 200, SERVICE_STATUS), { open: true });

function openWebSession(response, status, user) {
  const session = newToken('web');
  webSessions.set(session, user.email);
  sendJson(response, status, { user: userRecord(user) }, {
    'Set-Cookie': [`sv_session=${session}; Path=/; HttpOnly; SameSite=Lax`, `sv_csrf=${newToken('csrf')}; Path=/`],
  });
}

function createAccount(status) {
  return (request, response, { body }) => {
    const { value, error } = jsonObject(request, body, {
      email: { type: 'string' }, password: { type: 'string' }, username: { type: 'string', optional: true },
    });
    if (error) return refuse(response, 400, error);
    if (!value.email.includes('@') || value.password.length < 6) return refuse(response, 400, 'Enter an email and a longer password');
    if (users.has(value.email)) return refuse(response, 409, 'That email is already in use');
    const user = { email: value.email, username: value.username ?? value.email.split('@')[0], password: value.password, kestle: false };
    users.set(user.email, user);
    openWebSession(response, status, user);
  };
}
route('POST', '/api/auth/join', createAccount(200), { open: true });
route('POST', '/api/auth/signup', createAccount(201), { open: true });

route('POST', '/api/auth/reset', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, {
    email: { type: 'string' }, code: { type: 'string' }, password: { type: 'string' },
  });
  if (error) return refuse(response, 400, error);
  const user = users.get(value.email);
  if (!user) return refuse(response, 404, 'No account with that email');
  if (value.code !== RESET_CODE) return refuse(response, 400, 'That code is wrong');
  user.password = value.password;
  openWebSession(response, 200, user);
}, { open: true });

route('POST', '/api/auth/signout', (request, response, { body }) => {
  if (!isJsonRequest(request) || body.toString('utf8') !== '{}') return refuse(response, 400, 'Send {}');
  const session = cookieValue(request, 'sv_session');
  if (!session || !webSessions.has(session)) return refuse(response, 401, 'No web session');
  webSessions.delete(session);
  sendJson(response, 200, { ok: true });
}, { open: true });

route('POST', '/api/auth/device/signout', (request, response, { body, token }) => {
  if (!isJsonRequest(request) || body.toString('utf8') !== '{}') return refuse(response, 400, 'Send {}');
  tokens.delete(token);
  sendJson(response, 200, { ok: true });
});

// Devices of the account: a plain answer that the program forwards and stores as it is (no local
// listing answers it), for tests of forwarding and stored answers.
route('GET', '/api/devices', (request, response, { query, user }) => {
  const sort = new URLSearchParams(query ?? '').get('sort') ?? 'name';
  sendJson(response, 200, { devices: [{ id: 'dev1', name: 'Desk' }], sort, owner: user?.username ?? null });
});

// Library.

// An album record as the service lists it; `genre` and `owner` (a household member's album) only
// when the catalog gives them.
const albumSummary = ({ id, name, artist, hasArt, year, genre, owner, tracks }) => ({
  id, name, artist, hasArt, year, trackCount: tracks.length,
  ...(genre === undefined ? {} : { genre }), ...(owner === undefined ? {} : { owner }),
});

route('GET', '/api/library/albums', (request, response, { query }) => {
  const sort = new URLSearchParams(query ?? '').get('sort') ?? 'name';
  sendJson(response, 200, { albums: albums.map(albumSummary), sort, total: albums.length });
});

route('GET', /^\/api\/library\/albums\/([^/]+)$/, (request, response, { match }) => {
  const album = albums.find((candidate) => candidate.id === decodeURIComponent(match[1]));
  if (!album) return refuse(response, 404, 'No such album');
  sendJson(response, 200, { album: albumSummary(album), tracks: album.tracks });
});

// The smallest valid PNG: one transparent pixel.
const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
route('GET', /^\/api\/art\/([^/]+)$/, (request, response) => sendBytes(response, 200, PIXEL_PNG, 'image/png'));

// Cover choices: the search text comes back, so callers can see what was asked.
route('GET', '/api/cover-options', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  if (!params.has('q')) return refuse(response, 400, 'Say what to look for');
  const q = params.get('q');
  sendJson(response, 200, { q, options: [{ id: 'opt1', url: '/api/art/opt1' }] });
});

// Media: byte i of a track is (i * 7 + length of its id) mod 251, so any span can be checked.
function trackByte(id, index) {
  return (index * 7 + id.length) % 251;
}
function trackBytes(id, start, end) {
  const file = tracksById.get(id)?.bytes;
  if (file) return file.subarray(start, end + 1);
  const bytes = Buffer.alloc(end - start + 1);
  for (let i = start; i <= end; i++) bytes[i - start] = trackByte(id, i);
  return bytes;
}
const MEDIA_TYPES = { mp3: 'audio/mpeg', flac: 'audio/flac', wav: 'audio/wav' };

function serveMedia(disposition) {
  return (request, response, { match }) => {
    const track = tracksById.get(decodeURIComponent(match[1]));
    if (!track) return refuse(response, 404, 'No such track');
    const type = MEDIA_TYPES[track.suffix] ?? 'application/octet-stream';
    const extra = { 'Accept-Ranges': 'bytes' };
    if (disposition) extra['Content-Disposition'] = `attachment; filename="${track.id}.${track.suffix}"`;
    const range = header(request, 'range');
    if (range === undefined) return sendBytes(response, 200, trackBytes(track.id, 0, track.size - 1), type, extra);
    const parsed = /^bytes=(\d+)-(\d*)$/.exec(range);
    if (!parsed) return refuse(response, 400, 'One byte range, please');
    const start = Number(parsed[1]);
    const end = parsed[2] === '' ? track.size - 1 : Math.min(Number(parsed[2]), track.size - 1);
    if (start >= track.size || end < start) {
      return sendBytes(response, 416, Buffer.alloc(0), type, { 'Content-Range': `bytes */${track.size}` });
    }
    sendBytes(response, 206, trackBytes(track.id, start, end), type,
      { ...extra, 'Content-Range': `bytes ${start}-${end}/${track.size}` });
  };
}
route('GET', /^\/api\/stream\/([^/]+)$/, serveMedia(false));
route('GET', /^\/api\/download\/([^/]+)$/, serveMedia(true));

// History, playlists and genres.

// UTF-8 byte order of the lower-cased texts: the order the program's listings use, never a locale's.
function byLowerCaseBytes(a, b) {
  return Buffer.compare(Buffer.from(a.toLowerCase()), Buffer.from(b.toLowerCase()));
}

// A service track record: the catalog's track with its album's id, name and artist.
function trackRecord(album, track) {
  const { bytes, ...record } = track;
  return { ...record, albumId: album.id, album: album.name, artist: track.artist ?? album.artist };
}

function catalogTrack(id) {
  for (const album of albums) {
    const track = album.tracks.find((candidate) => candidate.id === id);
    if (track) return trackRecord(album, track);
  }
  return null;
}

// Listening history by day, newest first, from the dates in the catalog albums' `playedOn`; each
// date a play. `tz` is required, as the page always sends it; `before` keeps days before that date.
route('GET', '/api/history', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  if (!params.get('tz')) return refuse(response, 400, 'Say which time zone');
  const days = params.has('days') ? Number(params.get('days')) : 7;
  if (!Number.isInteger(days) || days < 1 || days > 100) return refuse(response, 400, 'days must be 1 to 100');
  const before = params.get('before');
  const byDate = new Map();
  for (const album of albums) {
    for (const date of album.playedOn ?? []) {
      if (before !== null && date >= before) continue;
      const day = byDate.get(date) ?? new Map();
      day.set(album.id, (day.get(album.id) ?? 0) + 1);
      byDate.set(date, day);
    }
  }
  const dates = [...byDate.keys()].sort().reverse();
  const shown = dates.slice(0, days).map((date) => ({
    date,
    albums: [...byDate.get(date)].map(([id, plays]) => ({ album: albumSummary(albums.find((a) => a.id === id)), plays })),
  }));
  sendJson(response, 200, { days: shown, next: dates.length > days ? shown[shown.length - 1].date : null });
});

const playlists = new Map(); // id -> {id, name, trackIds}

// A new playlist of catalog tracks {name, trackIds}; answers {playlist}.
route('POST', '/api/playlists', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, { name: { type: 'string' }, trackIds: { type: 'object' } });
  if (error) return refuse(response, 400, error);
  if (!Array.isArray(value.trackIds) || !value.trackIds.every((id) => typeof id === 'string')) {
    return refuse(response, 400, 'trackIds must be a list of ids');
  }
  if (!value.trackIds.every((id) => catalogTrack(id))) return refuse(response, 400, 'No such track');
  const playlist = { id: `pl${playlists.size + 1}`, name: value.name, trackIds: value.trackIds };
  playlists.set(playlist.id, playlist);
  sendJson(response, 200, { playlist: { id: playlist.id, name: playlist.name, songCount: playlist.trackIds.length } });
});

// {playlist, tracks}; a track may stand in a playlist more than once.
route('GET', /^\/api\/playlists\/([^/]+)$/, (request, response, { match }) => {
  const playlist = playlists.get(decodeURIComponent(match[1]));
  if (!playlist) return refuse(response, 404, 'No such playlist');
  sendJson(response, 200, {
    playlist: { id: playlist.id, name: playlist.name, songCount: playlist.trackIds.length },
    tracks: playlist.trackIds.map(catalogTrack),
  });
});

// Genres of the catalog's albums, one entry per exact name (so "Pop" and "pop" are two).
route('GET', '/api/library/genres', (request, response) => {
  const counts = new Map();
  for (const album of albums) {
    if (typeof album.genre === 'string') counts.set(album.genre, (counts.get(album.genre) ?? 0) + 1);
  }
  const genres = [...counts].map(([name, albumCount]) => ({ name, albumCount }));
  sendJson(response, 200, { genres: genres.sort((a, b) => byLowerCaseBytes(a.name, b.name)) });
});

// Track listing and library search.

// The program's track keys, so that the service lists tracks in the order the program merges them
// in: texts compared by their UTF-8 bytes after NFC and full lower case, never by a locale.
const WHITE_SPACE = '\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const whiteSpaceRuns = new RegExp(`[${WHITE_SPACE}]+`, 'gu');
const whiteSpaceEnds = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, 'gu');
const trimWhiteSpace = (text) => text.replace(whiteSpaceEnds, '');
const foldKey = (text) => trimWhiteSpace(text.normalize('NFC').replace(whiteSpaceRuns, ' ')).toLowerCase();
const ARTICLES = ['the ', 'el ', 'la ', 'los ', 'las ', 'le ', 'les ', 'a ', 'an '];
function withoutArticle(text) {
  const trimmed = trimWhiteSpace(text);
  const lowered = trimmed.toLowerCase();
  const article = ARTICLES.find((prefix) => trimmed.length > prefix.length && lowered.startsWith(prefix));
  return article ? trimWhiteSpace(trimmed.slice(article.length)) : trimmed;
}
const textOf = (value) => (typeof value === 'string' ? value : '');
const integerOr = (value, otherwise) => (Number.isInteger(value) ? value : otherwise);
const AFTER_EVERY_TEXT = '\u{10FFFF}';

function listingTrackKey(track, sort) {
  const artist = () => withoutArticle(textOf(track.albumArtist)).toLowerCase();
  const album = () => foldKey(textOf(track.album));
  const disc = integerOr(track.discNo, 1);
  const number = integerOr(track.trackNo, Infinity);
  const id = textOf(track.id);
  switch (sort) {
    case 'album': return [album(), textOf(track.albumId), '', disc, number, id];
    case 'genre': return [trimWhiteSpace(textOf(track.genre)).toLowerCase() || AFTER_EVERY_TEXT, artist(), album(), disc, number, id];
    case 'artist': return [artist(), album(), '', disc, number, id];
    case 'recent': return [textOf(track.createdAt), '', '', 0, 0, id];
    default: return [textOf(track.title).toLowerCase(), '', '', 0, 0, id];
  }
}

function compareListingKeys(a, b) {
  for (let i = 0; i < a.length; i++) {
    const order = typeof a[i] === 'number' ? Math.sign(a[i] - b[i]) : Buffer.compare(a[i], b[i]);
    if (order !== 0 && !Number.isNaN(order)) return order;
  }
  return 0;
}

// A listed track: the catalog's track with its album's members filled in where it has none of its own.
function listingTrack(album, track) {
  const { bytes, ...own } = track;
  return {
    albumId: album.id, album: album.name, albumArtist: album.artist, artist: album.artist, genre: album.genre ?? null,
    owner: album.owner ?? null, createdAt: album.createdAt ?? '2020-01-01T00:00:00.000Z', starred: false, ...own,
  };
}

// The filters the program also applies to its local tracks: starred, genre and the words of `q`.
function listingFilter(params) {
  const starred = ['1', 'true'].includes(params.get('starred'));
  const genre = trimWhiteSpace((params.get('genre') ?? '')).toLowerCase();
  const words = (params.get('q') ?? '').toLowerCase().split(whiteSpaceRuns).filter((word) => word !== '');
  const mine = params.get('from') === 'mine';
  return (track) => {
    if (mine && track.owner !== null) return false;
    if (starred && track.starred !== true) return false;
    if (genre !== '' && trimWhiteSpace(textOf(track.genre)).toLowerCase() !== genre) return false;
    const texts = [track.title, track.artist, track.album].filter((text) => typeof text === 'string').map((text) => text.toLowerCase());
    return words.every((word) => texts.some((text) => text.includes(word)));
  };
}

// Sorted listings by their filters and order, kept until the catalog is replaced: large catalogs
// are paged through many times.
let listingCache = { catalog: null, lists: new Map() };
function sortedListing(params) {
  if (listingCache.catalog !== albums) listingCache = { catalog: albums, lists: new Map() };
  const sort = params.get('sort') ?? 'name';
  const name = ['sort', 'starred', 'genre', 'q', 'from'].map((key) => `${key}=${params.get(key)}`).join('&');
  let list = listingCache.lists.get(name);
  if (!list) {
    const keep = listingFilter(params);
    const keyed = albums.flatMap((album) => album.tracks.map((track) => listingTrack(album, track)))
      .filter(keep)
      .map((track) => ({ track, key: listingTrackKey(track, sort).map((part) => (typeof part === 'string' ? Buffer.from(part) : part)) }));
    keyed.sort((a, b) => (sort === 'recent' ? -1 : 1) * compareListingKeys(a.key, b.key));
    list = keyed.map(({ track }) => track);
    listingCache.lists.set(name, list);
  }
  return list;
}

const decimal = (text, otherwise) => (text === null ? otherwise : /^[0-9]{1,15}$/.test(text) ? Number(text) : NaN);

// One page of the account's tracks: `limit` up to 500 (default 200) from `offset`; {tracks, total}.
route('GET', '/api/library/tracks', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  const limit = decimal(params.get('limit'), 200);
  const offset = decimal(params.get('offset'), 0);
  if (!(limit <= 500)) return refuse(response, 400, 'limit must be a number up to 500');
  if (Number.isNaN(offset)) return refuse(response, 400, 'offset must be a number');
  const list = sortedListing(params);
  sendJson(response, 200, { tracks: list.slice(offset, offset + limit), total: list.length });
});

// Artists, albums and tracks whose names hold `q` (trimmed, lower-cased), at most 50 of each.
route('GET', '/api/library/search', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  if (!params.has('q')) return refuse(response, 400, 'Say what to look for');
  const q = trimWhiteSpace(params.get('q')).toLowerCase();
  const holds = (text) => q !== '' && typeof text === 'string' && text.toLowerCase().includes(q);
  const artists = new Map();
  for (const album of albums) {
    if (holds(album.artist) && !artists.has(album.artist)) {
      artists.set(album.artist, { id: `art-${artists.size + 1}`, name: album.artist, owner: album.owner ?? null });
    }
  }
  const found = albums.filter((album) => holds(album.name) || holds(album.artist)).map((album) => ({
    ...albumSummary(album), trackCount: album.tracks.length, owner: album.owner ?? null,
  }));
  const tracks = albums.flatMap((album) => album.tracks.map((track) => listingTrack(album, track)))
    .filter((track) => holds(track.title) || holds(track.artist));
  sendJson(response, 200, { artists: [...artists.values()].slice(0, 50), albums: found.slice(0, 50), tracks: tracks.slice(0, 50), q });
});

// Subsonic-style and health.

route('GET', '/rest/ping.view', (request, response) => sendJson(response, 200, { 'subsonic-response': { status: 'ok' } }));
route('GET', '/healthz', (request, response) => sendBytes(response, 200, Buffer.from('ok'), 'text/plain'), { open: true });

// Artists.

// The artists of the catalog's albums: one per album artist and owner, so that a household
// member's artist is another artist than the user's own of the same name. A catalog album's
// `artistId` names its artist; otherwise the id is made from the name and the owner.
function catalogArtists() {
  const byId = new Map();
  for (const album of albums) {
    const owner = album.owner ?? null;
    const id = album.artistId ?? `ar${Buffer.from(`${album.artist}\n${owner ?? ''}`).toString('hex')}`;
    if (!byId.has(id)) byId.set(id, { id, name: album.artist, owner, albums: [] });
    byId.get(id).albums.push(album);
  }
  return [...byId.values()];
}

const artistRecord = ({ id, name, owner, albums: own }) => ({ id, name, albumCount: own.length, owner });
const newestAlbumOf = (artist) => artist.albums.map((album) => textOf(album.createdAt)).sort().at(-1) ?? '';

// The program's artist name order: the name without its leading article, lower-cased, then the id,
// both by their UTF-8 bytes.
const artistNameKey = (artist) => Buffer.from(withoutArticle(textOf(artist.name)).toLowerCase());
function byArtistName(a, b) {
  return Buffer.compare(artistNameKey(a), artistNameKey(b)) || Buffer.compare(Buffer.from(a.id), Buffer.from(b.id));
}

// {artists: [{id, name, albumCount, owner}]}: from=mine the user's own, else household members'
// too; genre keeps artists with an album of that genre; sort=recent newest album first, else the
// name order. The program keeps `place` and from=computer to itself, so they are refused here.
route('GET', '/api/library/artists', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  if (params.has('place')) return refuse(response, 400, 'Unknown filter place');
  const from = params.get('from') ?? 'all';
  if (!['all', 'mine', 'household'].includes(from)) return refuse(response, 400, `Unknown from ${from}`);
  const genre = trimWhiteSpace(params.get('genre') ?? '').toLowerCase();
  const artists = catalogArtists()
    .filter((artist) => from !== 'mine' || artist.owner === null)
    .filter((artist) => genre === '' ||
      artist.albums.some((album) => trimWhiteSpace(textOf(album.genre)).toLowerCase() === genre));
  if (params.get('sort') === 'recent') {
    const newest = (artist) => Buffer.from(newestAlbumOf(artist));
    artists.sort((a, b) => Buffer.compare(newest(b), newest(a)) || byArtistName(a, b));
  } else {
    artists.sort(byArtistName);
  }
  sendJson(response, 200, { artists: artists.map(artistRecord) });
});

// {artist, albums}: the artist's record and its albums as the album listing shows them.
route('GET', /^\/api\/library\/artists\/([^/]+)$/, (request, response, { match }) => {
  const artist = catalogArtists().find((candidate) => candidate.id === decodeURIComponent(match[1]));
  if (!artist) return refuse(response, 404, 'No such artist');
  sendJson(response, 200, { artist: artistRecord(artist), albums: artist.albums.map(albumSummary) });
});

// ---- Control -----------------------------------------------------------------------------------

function control(request, response, path, body) {
  const json = () => JSON.parse(body.toString('utf8') || '{}');
  const key = `${request.method} ${path}`;
  switch (key) {
    case 'GET /__control/log': return sendJson(response, 200, requestLog);
    case 'POST /__control/reset':
      requestLog = [];
      faultRules = [];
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
    case 'DELETE /__control/faults': faultRules = []; return sendJson(response, 200, { ok: true });
    default: return refuse(response, 404, `No control ${key}`);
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

  requestLog.push({
    method: request.method, path, query, headers: pairs(request.rawHeaders),
    body: body.toString('utf8'), bodyLength: body.length,
  });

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
  if (fault?.delayMs) return setTimeout(respond, fault.delayMs);
  respond();
}

function serve(request, response, path, query, body) {
  if (header(request, APP_VERSION_HEADER) === undefined) return refuse(response, 400, 'Missing X-Sonvella-App-Version');
  const found = findRoute(request.method, path);
  if (!found.route) return refuse(response, found.pathKnown ? 405 : 404, found.pathKnown ? 'Method not allowed' : 'Not found');
  const context = { body, query, match: found.match };
  if (!found.route.open) {
    const user = bearerUser(request);
    if (!user) return refuse(response, 401, 'Sign in again');
    context.user = user;
    context.token = header(request, 'authorization').slice('Bearer '.length);
  }
  found.route.handler(request, response, context);
}

serveOnLoopback(handle, (response) => refuse(response, 500, 'The fake failed'));
