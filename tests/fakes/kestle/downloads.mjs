// Downloads of the catalog's tracks (/api/download/ID), strict as the service is: only a track
// whose `canDownload` is true is given (403 {"error"} otherwise), with its own Content-Disposition
// (the track's `disposition` when the catalog sets one, else attachment; filename="ID.SUFFIX"),
// its real `file` when it has one, and one byte range when asked. How bodies go out is steered by
//   POST /__control/downloads  {chunkDelayMs?, stallAfter?}: every later body is sent in 64 KiB
//                              pieces with that pause between them, and after `stallAfter` bytes
//                              nothing more is sent while the connection stays open; {} resets.
import { readFileSync } from 'node:fs';
import {
  addControl, header, refuse, route, sendJson, tracksById,
} from './service.mjs';

const PIECE = 65536;
let pacing = {};

function trackBytes(track) {
  if (track.bytes) return track.bytes;
  if (track.file) return readFileSync(track.file);
  // Byte i of a generated track is (i * 7 + length of its id) mod 251, as the streams give it.
  const bytes = Buffer.alloc(track.size ?? 0);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + track.id.length) % 251;
  return bytes;
}

// Sends the body as the pacing says; a stalled body is never ended by the fake.
function sendPaced(response, status, body, headers) {
  response.writeHead(status, { 'Content-Length': body.length, ...headers });
  const { chunkDelayMs = 0, stallAfter } = pacing;
  const limit = stallAfter === undefined ? body.length : Math.min(stallAfter, body.length);
  if (!chunkDelayMs && limit === body.length) return response.end(body);
  let sent = 0;
  const next = () => {
    if (sent >= limit) {
      if (limit === body.length) response.end();
      return;  // stalled: the connection stays open, silent
    }
    const end = Math.min(sent + PIECE, limit);
    response.write(body.subarray(sent, end));
    sent = end;
    setTimeout(next, chunkDelayMs);
  };
  next();
}

const MEDIA_TYPES = { mp3: 'audio/mpeg', flac: 'audio/flac', wav: 'audio/wav' };

route('GET', /^\/api\/download\/([^/]+)$/, (request, response, { match }) => {
  const track = tracksById.get(decodeURIComponent(match[1]));
  if (!track) return refuse(response, 404, 'No such track');
  if (track.canDownload !== true) return refuse(response, 403, "This song can't be downloaded");
  const bytes = trackBytes(track);
  const headers = {
    'Content-Type': MEDIA_TYPES[track.suffix] ?? 'application/octet-stream',
    'Accept-Ranges': 'bytes',
    'Content-Disposition': track.disposition ?? `attachment; filename="${track.id}.${track.suffix}"`,
  };
  const range = header(request, 'range');
  if (range === undefined) return sendPaced(response, 200, bytes, headers);
  const parsed = /^bytes=(\d+)-(\d*)$/.exec(range);
  if (!parsed) return refuse(response, 400, 'One byte range, please');
  const start = Number(parsed[1]);
  const end = parsed[2] === '' ? bytes.length - 1 : Math.min(Number(parsed[2]), bytes.length - 1);
  if (start >= bytes.length || end < start) {
    response.writeHead(416, { 'Content-Range': `bytes */${bytes.length}`, 'Content-Length': 0 });
    return response.end();
  }
  sendPaced(response, 206, bytes.subarray(start, end + 1),
    { ...headers, 'Content-Range': `bytes ${start}-${end}/${bytes.length}` });
});

addControl('POST', '/__control/downloads', (request, response, json) => {
  const { chunkDelayMs, stallAfter } = json();
  pacing = { chunkDelayMs, stallAfter };
  sendJson(response, 200, { ok: true });
});
