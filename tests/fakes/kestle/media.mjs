// Audio bytes of the catalog's tracks for streams, one byte range per request (downloads are
// downloads.mjs).
import {
  header, refuse, route, sendBytes, tracksById,
} from './service.mjs';

// Media: byte i of a track is (i * 7 + length of its id) mod 251, so any span can be checked. The
// bytes repeat every 251, so a span is cut from the pattern of its id's length, made once and grown
// by doubling: a byte-by-byte loop made each 5 MiB answer wait some 100 ms for the fake, which a
// benchmark beside curl then measured instead of the program.
const PERIOD = 251;
const patterns = new Map();
function patternOf(idLength, length) {
  let pattern = patterns.get(idLength);
  if (pattern && pattern.length >= length) return pattern;
  const size = Math.max(PERIOD, Math.ceil(length / PERIOD) * PERIOD);
  pattern = Buffer.alloc(size);
  for (let i = 0; i < PERIOD; i++) pattern[i] = (i * 7 + idLength) % PERIOD;
  for (let filled = PERIOD; filled < size; filled *= 2) pattern.copy(pattern, filled, 0, Math.min(filled, size - filled));
  patterns.set(idLength, pattern);
  return pattern;
}
// The pattern is kept only up to this size; a longer span is made for its answer alone. A span of
// the pattern is shared: callers only send or hash it.
const KEPT_PATTERN = 64 << 20;
export function trackBytes(id, start, end, file = tracksById.get(id)?.bytes) {
  if (file) return file.subarray(start, end + 1);
  const length = end - start + 1;
  const offset = start % PERIOD;
  if (offset + length <= KEPT_PATTERN) return patternOf(id.length, offset + length).subarray(offset, offset + length);
  const bytes = Buffer.alloc(length);
  const pattern = patternOf(id.length, PERIOD);
  for (let filled = 0; filled < length; filled += PERIOD - (filled === 0 ? offset : 0))
    pattern.copy(bytes, filled, filled === 0 ? offset : 0, PERIOD);
  return bytes;
}
const MEDIA_TYPES = { mp3: 'audio/mpeg', flac: 'audio/flac', wav: 'audio/wav', m4a: 'audio/mp4', opus: 'audio/ogg', aac: 'audio/mp4' };
// The service's converted streams: exactly `quality` and `format`, one of these pairs (the last
// two are what a card sync asks for a player that gets smaller files).
const CONVERTED = ['original/flac', 'data-saver/opus', 'data-saver/aac', '320/mp3', '256/aac'];

// The bytes and type a stream query asks for, or a refusal text.
function streamVariant(track, query) {
  if (!query) return { bytes: null, type: MEDIA_TYPES[track.suffix] ?? 'application/octet-stream' };
  const params = new URLSearchParams(query);
  const names = [...params.keys()].sort().join(',');
  const pair = `${params.get('quality')}/${params.get('format')}`;
  if (names !== 'format,quality' || !CONVERTED.includes(pair)) return { error: 'Ask for quality and format: original/flac, data-saver/opus, data-saver/aac, 320/mp3 or 256/aac' };
  const bytes = track.converted?.[pair];
  if (!bytes) return { missing: true };
  return { bytes, type: MEDIA_TYPES[pair.split('/')[1]] };
}

function serveMedia(disposition) {
  return (request, response, { match, query }) => {
    const found = tracksById.get(decodeURIComponent(match[1]));
    if (!found) return refuse(response, 404, 'No such track');
    const variant = disposition ? { bytes: null, type: MEDIA_TYPES[found.suffix] ?? 'application/octet-stream' } : streamVariant(found, query);
    if (variant.error) return refuse(response, 400, variant.error);
    if (variant.missing) return refuse(response, 404, 'No converted file of this track');
    const track = variant.bytes ? { ...found, bytes: variant.bytes, size: variant.bytes.length } : found;
    const type = variant.type;
    const extra = { 'Accept-Ranges': 'bytes' };
    if (disposition) extra['Content-Disposition'] = `attachment; filename="${track.id}.${track.suffix}"`;
    const range = header(request, 'range');
    if (range === undefined) return sendBytes(response, 200, trackBytes(track.id, 0, track.size - 1, track.bytes), type, extra);
    const parsed = /^bytes=(\d+)-(\d*)$/.exec(range);
    if (!parsed) return refuse(response, 400, 'One byte range, please');
    const start = Number(parsed[1]);
    const end = parsed[2] === '' ? track.size - 1 : Math.min(Number(parsed[2]), track.size - 1);
    if (start >= track.size || end < start) {
      return sendBytes(response, 416, Buffer.alloc(0), type, { 'Content-Range': `bytes */${track.size}` });
    }
    sendBytes(response, 206, trackBytes(track.id, start, end, track.bytes), type,
      { ...extra, 'Content-Range': `bytes ${start}-${end}/${track.size}` });
  };
}
route('GET', /^\/api\/stream\/([^/]+)$/, serveMedia(false));
