// Audio bytes of the catalog's tracks for streams and downloads, one byte range per request.
import {
  header, refuse, route, sendBytes, tracksById,
} from './service.mjs';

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
