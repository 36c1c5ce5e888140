// The resumable uploads (tus 1.0.0) under /api/uploads: creation, chunks, probe and giving up.
// An upload belongs to the account, not to the token that made it; chunks and probes carry no
// app-version header (the ripper sends none). Received bytes go to a file per upload, so the tests
// can compare them with what was sent; the request log keeps each chunk's length and SHA-256.
//
//   POST   /api/uploads      Tus-Resumable 1.0.0, decimal Upload-Length, Upload-Metadata "key base64"
//                            pairs (filename and relativePath required, convert one of keep, flac,
//                            aac, mp3; tags and replace allowed; nothing else); 413 past the quota;
//                            201 with a Location as the location mode says
//   PATCH  /api/uploads/ID   application/offset+octet-stream, Upload-Offset equal to the upload's
//                            (else 409), one Content-Length equal to the body, never past the
//                            length; 204 + Upload-Offset while short, 200 + Upload-Offset and
//                            {status, trackId, albumId} at the end: "added", "skipped" (bytes
//                            already held), "art" (a cover.jpg, folder.png…) or "rejected" (not
//                            audio); an upload that replaces a track answers "added" with that
//                            track's id, and the track takes the new file's kind and size
//   HEAD   /api/uploads/ID   200 with Upload-Offset, Upload-Length, Cache-Control: no-store; 404
//   DELETE /api/uploads/ID   204, then 404
//   POST   /api/library/check            {"files": [{sha256, size}]}, 1 to 200 of them, nothing else:
//                                        {"existing": the hashes the Kestle holds}
//   GET    /api/library/uploads          {"uploads": [{id, status, trackId, error}]} of finished uploads
//   GET    /api/library/uploads/albums   ?offset&limit (1 to 100): {"albums": [{folder, albumId, title,
//                                        artist, tracks: [{path, status, trackId}]}], "total"}, by
//                                        relativePath's folder; title and artist are the service
//                                        album's (from the tags sent, else the file's own, else the
//                                        folder), null without one
//
// The metadata `tags` is a JSON object checked member by member (texts of at most 500 characters,
// a genre of at most 100 or null, years 1000 to 9999, track numbers 1 to 999, a cover {release,
// group}); `replace` must name a track the Kestle holds.
//
// Control:
//   GET  /__control/uploads           [{id, email, length, offset, metadata, file, done, deleted}]
//   POST /__control/uploads/quota     {bytes, error?}: creations past this many stored bytes get 413
//                                     with `error` as the sentence (null bytes: no quota); the
//                                     library statistics show the quota
//   GET  /__control/uploads/open      {open, most}: uploads created and neither finished nor given up,
//                                     now and at most since the last POST here (which resets `most`)
//   POST /__control/uploads/location  {mode: "relative" | "absolute" | "other" | "none" | "glued", base?}
//   POST /__control/uploads/fault     {action: "drop" | "hold", skip?, partial?}: after the
//                                     (skip+1)th next chunk is handled, close the connection or hold
//                                     its answer; with `partial`, only chunks that leave their
//                                     upload unfinished count
//   POST /__control/uploads/release   sends the answers held so far (a connection closed meanwhile
//                                     gets nothing)
//   POST /__control/uploads/history   {email, albums: n}: n albums uploaded before everything else by
//                                     that account, "Old Band/Old Album 001" (the oldest) to n, one
//                                     added song each, filed under an album "alb-old-NNN"
import { createHash } from 'node:crypto';
import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addControl, albums, jsonObject, refuse, route, sendJson, tracksById } from './service.mjs';
import { heldFiles, holdFile, newServiceId } from './held_files.mjs';

const folder = mkdtempSync(join(tmpdir(), 'kestle-uploads-'));
process.on('exit', () => rmSync(folder, { recursive: true, force: true }));

const uploads = new Map(); // id -> {id, email, length, offset, metadata, file, done, deleted}
let quota = null;
const FULL = 'Your Kestle is full. Make room or get more space.';
let quotaError = FULL;
let storedBytes = 0;
let mostOpen = 0;

/** The quota the controls set (null: none) and the bytes stored by uploads, for the statistics. */
export const uploadQuota = () => ({ quotaBytes: quota, storedBytes });

const openCount = () => [...uploads.values()].filter((upload) => !upload.done && !upload.deleted).length;
let locationMode = { mode: 'relative', base: null };
let chunkFaults = [];
let heldAnswers = [];
let nextUpload = 1;

const CONVERTS = new Set(['keep', 'flac', 'aac', 'mp3']);
const METADATA_KEYS = new Set(['filename', 'relativePath', 'convert', 'tags', 'replace']);

function decodeBase64(text) {
  if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(text)) return null;
  return Buffer.from(text, 'base64').toString('utf8');
}

function readMetadata(value) {
  if (typeof value !== 'string' || value === '') return { error: 'Upload-Metadata is required' };
  const metadata = {};
  for (const pair of value.split(',')) {
    const match = /^([^ ,]+) ([^ ,]*)$/.exec(pair);
    if (!match) return { error: 'Upload-Metadata pairs are "key base64"' };
    const [, key, encoded] = match;
    if (!METADATA_KEYS.has(key)) return { error: `Unknown metadata ${key}` };
    if (key in metadata) return { error: `Metadata ${key} given twice` };
    const decoded = decodeBase64(encoded);
    if (decoded === null) return { error: `Metadata ${key} isn't Base64` };
    metadata[key] = decoded;
  }
  if (!metadata.filename || !metadata.relativePath) return { error: 'filename and relativePath are required' };
  if ('convert' in metadata && !CONVERTS.has(metadata.convert)) return { error: 'convert must be keep, flac, aac or mp3' };
  if ('tags' in metadata) {
    const wrong = checkTags(metadata.tags);
    if (wrong) return { error: `tags: ${wrong}` };
  }
  if ('replace' in metadata && !isKnownTrack(metadata.replace)) return { error: 'replace names no track of this Kestle' };
  return { metadata };
}

const isKnownTrack = (id) => tracksById.has(id) || [...heldFiles.values()].some((file) => file.trackId === id);

const characters = (text) => [...text].length;
const isText = (limit) => (value) => typeof value === 'string' && characters(value) <= limit;
const isWhole = (low, high) => (value) => Number.isInteger(value) && value >= low && value <= high;
const TAG_CHECKS = {
  album: isText(500), albumArtist: isText(500), title: isText(500), artist: isText(500),
  genre: (value) => value === null || isText(100)(value),
  year: isWhole(1000, 9999), trackNo: isWhole(1, 999), discNo: isWhole(1, 999),
  release: (value) => typeof value === 'string' && value !== '',
  keepTags: (value) => value === true,
  cover: (value) => value !== null && typeof value === 'object' && Object.keys(value).sort().join(',') === 'group,release' &&
    typeof value.release === 'string' && typeof value.group === 'string',
};

function checkTags(text) {
  let tags;
  try {
    tags = JSON.parse(text);
  } catch {
    return 'not JSON';
  }
  if (tags === null || typeof tags !== 'object' || Array.isArray(tags)) return 'not an object';
  for (const [key, value] of Object.entries(tags)) {
    if (!(key in TAG_CHECKS)) return `unknown member ${key}`;
    if (!TAG_CHECKS[key](value)) return `${key} is ${JSON.stringify(value).slice(0, 40)}`;
  }
  return null;
}

const tusVersion = (request) => request.headers['tus-resumable'] === '1.0.0';

function uploadOf(match, user) {
  const upload = uploads.get(decodeURIComponent(match[1]));
  return upload && !upload.deleted && upload.email === user.email ? upload : null;
}

function looksLikeAudio(bytes) {
  const text = (start, end) => bytes.subarray(start, end).toString('latin1');
  if (text(0, 4) === 'fLaC' || text(0, 3) === 'ID3' || text(4, 8) === 'ftyp') return true;
  if (text(0, 4) === 'RIFF' && text(8, 12) === 'WAVE') return true;
  if (text(0, 4) === 'FORM' && (text(8, 12) === 'AIFF' || text(8, 12) === 'AIFC')) return true;
  return bytes.length >= 2 && bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0;
}

function finish(upload) {
  upload.done = true;
  const bytes = readFileSync(upload.file);
  const sha256 = createHash('sha256').update(bytes).digest('hex');
  upload.sha256 = sha256;
  const held = heldFiles.get(sha256);
  if (held) return { status: 'skipped', trackId: held.trackId, albumId: held.albumId };
  if (/^(cover|folder|front|album)\.(jpe?g|png|webp)$/i.test(upload.metadata.filename)) return { status: 'art', trackId: null, albumId: null };
  if (!looksLikeAudio(bytes)) return { status: 'rejected', reason: "This file isn't music", trackId: null, albumId: null };
  storedBytes += bytes.length;
  if (upload.metadata.replace) return replaceFile(upload, bytes, sha256);
  const { album, artist, title } = uploadedNames(upload, bytes);
  const file = holdFile({
    sha256, size: bytes.length, trackId: newServiceId('trk-up-'), albumId: uploadedAlbumId(upload.email, album, artist), album, artist, title,
  });
  return { status: 'added', trackId: file.trackId, albumId: file.albumId };
}

// What the service files an upload under: the `tags` sent with it, else the file's own (FLAC's
// Vorbis comments), else its folder's and file's names.
function uploadedNames(upload, bytes) {
  const sent = upload.metadata.tags ? JSON.parse(upload.metadata.tags) : {};
  const own = flacComments(bytes);
  const folder = upload.metadata.relativePath.split('/').slice(-2, -1)[0] ?? '';
  return {
    album: sent.album ?? own.ALBUM ?? folder,
    artist: sent.albumArtist ?? own.ALBUMARTIST ?? sent.artist ?? own.ARTIST ?? null,
    title: sent.title ?? own.TITLE ?? upload.metadata.filename.replace(/\.[^.]*$/, ''),
  };
}

// The Vorbis comments of a FLAC file's metadata blocks, by upper-case name (the first of each).
function flacComments(bytes) {
  const comments = {};
  if (bytes.subarray(0, 4).toString('latin1') !== 'fLaC') return comments;
  for (let at = 4; at + 4 <= bytes.length;) {
    const last = bytes[at] & 0x80;
    const type = bytes[at] & 0x7f;
    const length = bytes.readUIntBE(at + 1, 3);
    if (type === 4 && length >= 8 && at + 4 + length <= bytes.length) {
      let read = at + 4;
      read += 4 + bytes.readUInt32LE(read); // vendor string
      // A vendor string that runs past its block (noise after the signature) leaves no comments.
      const count = read + 4 <= at + 4 + length ? bytes.readUInt32LE(read) : 0;
      read += 4;
      for (let i = 0; i < count && read + 4 <= at + 4 + length; i++) {
        const size = bytes.readUInt32LE(read);
        const text = bytes.subarray(read + 4, read + 4 + size).toString('utf8');
        read += 4 + size;
        const equals = text.indexOf('=');
        const key = text.slice(0, equals).toUpperCase();
        if (equals > 0 && !(key in comments)) comments[key] = text.slice(equals + 1);
      }
    }
    if (last) break;
    at += 4 + length;
  }
  return comments;
}

// One service album per account, album name and album artist, as the service groups its uploads.
const uploadedAlbums = new Map();
function uploadedAlbumId(email, album, artist) {
  const key = JSON.stringify([email, album.toLowerCase(), (artist ?? '').toLowerCase()]);
  if (!uploadedAlbums.has(key)) uploadedAlbums.set(key, newServiceId('alb-up-'));
  return uploadedAlbums.get(key);
}

// A new file for a catalog track: the track keeps its id and album, and takes the file's kind and size.
function replaceFile(upload, bytes, sha256) {
  const trackId = upload.metadata.replace;
  const track = tracksById.get(trackId);
  const albumId = albums.find((album) => album.tracks.includes(track))?.id ?? null;
  if (track) Object.assign(track, { suffix: upload.metadata.filename.split('.').pop().toLowerCase(), size: bytes.length });
  holdFile({ sha256, size: bytes.length, trackId, albumId, title: track?.title ?? '' });
  return { status: 'added', trackId, albumId };
}

function location(request, id) {
  const path = `/api/uploads/${id}`;
  switch (locationMode.mode) {
    case 'absolute': return `http://${request.headers.host}${path}`;
    case 'other': return `${locationMode.base}${path}`;
    case 'none': return `/files/${id}`;
    case 'glued': return `${locationMode.base}${path}`; // e.g. ".evil.example": meant to be glued on as it stands
    default: return path;
  }
}

route('POST', '/api/uploads', (request, response, { user }) => {
  if (!tusVersion(request)) return refuse(response, 412, 'Tus-Resumable 1.0.0 is required');
  const lengthText = request.headers['upload-length'];
  if (typeof lengthText !== 'string' || !/^(0|[1-9][0-9]*)$/.test(lengthText)) return refuse(response, 400, 'Upload-Length must be a decimal number');
  const read = readMetadata(request.headers['upload-metadata']);
  if (read.error) return refuse(response, 400, read.error);
  const length = Number(lengthText);
  if (quota !== null && storedBytes + length > quota) return refuse(response, 413, quotaError);
  const id = `up${nextUpload++}`;
  const file = join(folder, id);
  writeFileSync(file, Buffer.alloc(0));
  uploads.set(id, { id, email: user.email, length, offset: 0, metadata: read.metadata, file, done: false, deleted: false });
  mostOpen = Math.max(mostOpen, openCount());
  response.writeHead(201, { Location: location(request, id), 'Tus-Resumable': '1.0.0', 'Content-Length': 0 });
  response.end();
});

route('PATCH', /^\/api\/uploads\/([^/]+)$/, (request, response, { match, user, body }) => {
  if (!tusVersion(request)) return refuse(response, 412, 'Tus-Resumable 1.0.0 is required');
  const upload = uploadOf(match, user);
  if (!upload) return refuse(response, 404, 'No such upload');
  if ((request.headers['content-type'] ?? '') !== 'application/offset+octet-stream') return refuse(response, 415, 'Send application/offset+octet-stream');
  const lengths = request.rawHeaders.filter((name, i) => i % 2 === 0 && name.toLowerCase() === 'content-length');
  if (lengths.length !== 1 || Number(request.headers['content-length']) !== body.length) return refuse(response, 400, 'One Content-Length, the body\'s');
  const offsetText = request.headers['upload-offset'];
  if (typeof offsetText !== 'string' || !/^(0|[1-9][0-9]*)$/.test(offsetText) || Number(offsetText) !== upload.offset || upload.done) {
    return refuse(response, 409, 'The offset is not the upload\'s');
  }
  if (upload.offset + body.length > upload.length) return refuse(response, 400, 'Past the upload\'s length');
  appendFileSync(upload.file, body);
  upload.offset += body.length;
  // The upload is finished here, once, whether or not its answer is ever sent.
  const offset = upload.offset;
  const result = offset >= upload.length ? finish(upload) : null;
  if (result) upload.result = result;
  const answer = () => {
    if (result === null) {
      response.writeHead(204, { 'Upload-Offset': String(offset), 'Tus-Resumable': '1.0.0' });
      return response.end();
    }
    // Like every accepted chunk's answer, the last one says where the upload now stands.
    sendJson(response, 200, result, { 'Upload-Offset': String(offset), 'Tus-Resumable': '1.0.0' });
  };
  const fault = chunkFaults[0];
  if (fault && !(fault.partial && result !== null) && fault.skip-- <= 0) {
    chunkFaults.shift();
    if (fault.action === 'drop') return request.socket.destroy();
    heldAnswers.push(answer); // hold: the answer comes at /__control/uploads/release, if ever
    return;
  }
  answer();
}, { appVersion: false, logBytes: false });

route('HEAD', /^\/api\/uploads\/([^/]+)$/, (request, response, { match, user }) => {
  if (!tusVersion(request)) return refuse(response, 412, 'Tus-Resumable 1.0.0 is required');
  const upload = uploadOf(match, user);
  if (!upload) {
    response.writeHead(404, { 'Cache-Control': 'no-store' });
    return response.end();
  }
  response.writeHead(200, {
    'Upload-Offset': String(upload.offset), 'Upload-Length': String(upload.length),
    'Cache-Control': 'no-store', 'Tus-Resumable': '1.0.0',
  });
  response.end();
}, { appVersion: false });

route('DELETE', /^\/api\/uploads\/([^/]+)$/, (request, response, { match, user }) => {
  if (!tusVersion(request)) return refuse(response, 412, 'Tus-Resumable 1.0.0 is required');
  const upload = uploadOf(match, user);
  if (!upload) return refuse(response, 404, 'No such upload');
  upload.deleted = true;
  response.writeHead(204, { 'Tus-Resumable': '1.0.0' });
  response.end();
});

// A finished upload as the upload history tells it.
const historyEntry = (upload) => ({
  id: upload.id, status: upload.result.status, trackId: upload.result.trackId ?? null, error: upload.result.reason ?? null,
});
const finished = (user) => [...uploads.values()].filter((upload) => upload.email === user.email && upload.result);

route('POST', '/api/library/check', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, { files: { type: 'object' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  const { files } = value;
  if (!Array.isArray(files) || files.length < 1 || files.length > 200) return refuse(response, 400, 'files must list 1 to 200 files');
  for (const file of files) {
    if (file === null || typeof file !== 'object' || Object.keys(file).sort().join(',') !== 'sha256,size') return refuse(response, 400, 'Each file is {sha256, size}');
    if (!/^[0-9a-f]{64}$/.test(file.sha256) || !Number.isInteger(file.size) || file.size < 0) return refuse(response, 400, 'A lower-case SHA-256 and a size in bytes');
  }
  sendJson(response, 200, { existing: files.filter((file) => heldFiles.has(file.sha256)).map((file) => file.sha256) });
});

route('GET', '/api/library/uploads', (request, response, { user }) => {
  sendJson(response, 200, { uploads: finished(user).map(historyEntry) });
});

route('GET', '/api/library/uploads/albums', (request, response, { query, user }) => {
  const params = new URLSearchParams(query ?? '');
  const offset = Number(params.get('offset'));
  const limit = Number(params.get('limit'));
  if (!params.has('offset') || !Number.isInteger(offset) || offset < 0) return refuse(response, 400, 'offset must be a whole number');
  if (!params.has('limit') || !Number.isInteger(limit) || limit < 1 || limit > 100) return refuse(response, 400, 'limit must be 1 to 100');
  const byFolder = new Map();
  for (const upload of finished(user)) {
    const folder = upload.metadata.relativePath.split('/').slice(0, -1).join('/');
    if (!byFolder.has(folder)) byFolder.set(folder, { folder, albumId: null, title: null, artist: null, tracks: [] });
    const album = byFolder.get(folder);
    if (album.albumId === null && upload.result.albumId) {
      const held = [...heldFiles.values()].find((file) => file.albumId === upload.result.albumId);
      Object.assign(album, { albumId: upload.result.albumId, title: held?.album ?? null, artist: held?.artist ?? null });
    }
    album.tracks.push({ path: upload.metadata.relativePath, status: upload.result.status, trackId: upload.result.trackId ?? null });
  }
  const list = [...byFolder.values()].reverse();
  sendJson(response, 200, { albums: list.slice(offset, offset + limit), total: list.length });
});

addControl('GET', '/__control/uploads/open', (request, response) => sendJson(response, 200, { open: openCount(), most: mostOpen }));
addControl('POST', '/__control/uploads/open', (request, response) => {
  mostOpen = openCount();
  sendJson(response, 200, { open: mostOpen, most: mostOpen });
});

addControl('GET', '/__control/uploads', (request, response) => sendJson(response, 200, [...uploads.values()]));
addControl('POST', '/__control/uploads/history', (request, response, json) => {
  const { email, albums: count } = json();
  // Older than every upload so far: they go before them in the history's order.
  const later = [...uploads.entries()];
  uploads.clear();
  for (let index = 1; index <= count; index++) {
    const number = String(index).padStart(3, '0');
    const id = newServiceId('upl-old-');
    uploads.set(id, {
      id, email, length: 1, offset: 1, metadata: { filename: '01 Song.flac', relativePath: `Old Band/Old Album ${number}/01 Song.flac` },
      file: null, done: true, deleted: false, result: { status: 'added', trackId: `trk-old-${number}`, albumId: `alb-old-${number}` },
    });
  }
  for (const [id, upload] of later) uploads.set(id, upload);
  sendJson(response, 200, { ok: true });
});
addControl('POST', '/__control/uploads/quota', (request, response, json) => {
  const { bytes = null, error } = json();
  quota = bytes;
  quotaError = typeof error === 'string' ? error : FULL;
  sendJson(response, 200, { ok: true });
});
addControl('POST', '/__control/uploads/location', (request, response, json) => {
  const { mode, base = null } = json();
  locationMode = { mode, base };
  sendJson(response, 200, { ok: true });
});
addControl('POST', '/__control/uploads/release', (request, response) => {
  const held = heldAnswers;
  heldAnswers = [];
  for (const answer of held) answer();
  sendJson(response, 200, { released: held.length });
});
addControl('POST', '/__control/uploads/fault', (request, response, json) => {
  const { action, skip = 0, partial = false } = json();
  if (action !== 'drop' && action !== 'hold') return refuse(response, 400, 'drop or hold');
  chunkFaults.push({ action, skip, partial: partial === true });
  sendJson(response, 200, { ok: true });
});
