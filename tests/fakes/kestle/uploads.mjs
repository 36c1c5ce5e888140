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
//                            length; 204 + Upload-Offset while short, 200 {status, trackId, albumId}
//                            at the end: "added", "skipped" (bytes already held) or "rejected"
//                            (not audio)
//   HEAD   /api/uploads/ID   200 with Upload-Offset, Upload-Length, Cache-Control: no-store; 404
//   DELETE /api/uploads/ID   204, then 404
//
// Control:
//   GET  /__control/uploads           [{id, email, length, offset, metadata, file, done, deleted}]
//   POST /__control/uploads/quota     {bytes}: creations past this many stored bytes get 413 (null: none)
//   POST /__control/uploads/location  {mode: "relative" | "absolute" | "other" | "none" | "glued", base?}
//   POST /__control/uploads/fault     {action: "drop" | "hold", skip?}: after the (skip+1)th next
//                                     chunk is handled, close the connection or hold its answer
//   POST /__control/uploads/release   sends the answers held so far (a connection closed meanwhile
//                                     gets nothing)
import { createHash } from 'node:crypto';
import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addControl, refuse, route, sendJson } from './service.mjs';
import { heldFiles, holdFile, newServiceId } from './held_files.mjs';

const folder = mkdtempSync(join(tmpdir(), 'kestle-uploads-'));
process.on('exit', () => rmSync(folder, { recursive: true, force: true }));

const uploads = new Map(); // id -> {id, email, length, offset, metadata, file, done, deleted}
let quota = null;
let storedBytes = 0;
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
  return { metadata };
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
  if (!looksLikeAudio(bytes)) return { status: 'rejected', reason: "This file isn't music", trackId: null, albumId: null };
  storedBytes += bytes.length;
  const name = upload.metadata.filename.replace(/\.[^.]*$/, '');
  const file = holdFile({
    sha256, size: bytes.length, trackId: newServiceId('trk-up-'), albumId: newServiceId('alb-up-'),
    album: upload.metadata.relativePath.split('/').slice(-2, -1)[0] ?? '', title: name,
  });
  return { status: 'added', trackId: file.trackId, albumId: file.albumId };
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
  if (quota !== null && storedBytes + length > quota) return refuse(response, 413, "Your Kestle is full. Make room or get more space.");
  const id = `up${nextUpload++}`;
  const file = join(folder, id);
  writeFileSync(file, Buffer.alloc(0));
  uploads.set(id, { id, email: user.email, length, offset: 0, metadata: read.metadata, file, done: false, deleted: false });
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
  const answer = () => {
    if (result === null) {
      response.writeHead(204, { 'Upload-Offset': String(offset), 'Tus-Resumable': '1.0.0' });
      return response.end();
    }
    sendJson(response, 200, result, { 'Tus-Resumable': '1.0.0' });
  };
  const fault = chunkFaults[0];
  if (fault && fault.skip-- <= 0) {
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

addControl('GET', '/__control/uploads', (request, response) => sendJson(response, 200, [...uploads.values()]));
addControl('POST', '/__control/uploads/quota', (request, response, json) => {
  quota = json().bytes ?? null;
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
  const { action, skip = 0 } = json();
  if (action !== 'drop' && action !== 'hold') return refuse(response, 400, 'drop or hold');
  chunkFaults.push({ action, skip });
  sendJson(response, 200, { ok: true });
});
