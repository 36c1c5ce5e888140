// Library conversion: POST /api/convert {format, albumIds, playlistIds} (format mp3, aac, flac or
// alac; every id one the account has; at least one of them) answers {url, trackCount}; the url
// (GET /api/convert/{token}.zip, valid once) answers the tracks as a stored zip, one entry
// "{artist} - {album}/{nn} {title}.{ext}" per track (each track once), named by
// Content-Disposition "Sonvella ({format}).zip". The bytes of an entry are the track's `file`
// when it has one, else its id: the fake converts nothing.
import { readFileSync } from 'node:fs';
import { albums, refuse, route, sendBytes, sendJson } from './service.mjs';
import { zip } from './export.mjs';
import { playlists } from './history_playlists.mjs';

const EXTENSIONS = { mp3: 'mp3', aac: 'm4a', flac: 'flac', alac: 'm4a' };
const pending = new Map(); // token -> {format, entries: [{name, data}]}
let nextToken = 1;

const isIdList = (value) => Array.isArray(value) && value.every((id) => typeof id === 'string');

route('POST', '/api/convert', (request, response, { body }) => {
  let asked;
  try {
    asked = JSON.parse(body.toString('utf8'));
  } catch {
    return refuse(response, 400, 'Send JSON');
  }
  const { format, albumIds, playlistIds } = asked ?? {};
  if (!EXTENSIONS[format]) return refuse(response, 400, 'Pick mp3, aac, flac or alac');
  if (!isIdList(albumIds) || !isIdList(playlistIds)) return refuse(response, 400, 'albumIds and playlistIds are lists of ids');
  if (albumIds.length + playlistIds.length === 0) return refuse(response, 400, 'Choose albums or playlists');
  const chosen = new Map(); // track id -> {album, track}
  for (const id of albumIds) {
    const album = albums.find((candidate) => candidate.id === id);
    if (!album) return refuse(response, 404, 'No such album');
    for (const track of album.tracks) chosen.set(track.id, { album, track });
  }
  for (const id of playlistIds) {
    const playlist = playlists.get(id);
    if (!playlist) return refuse(response, 404, 'No such playlist');
    for (const trackId of playlist.trackIds) {
      const album = albums.find((candidate) => candidate.tracks.some((track) => track.id === trackId));
      if (album) chosen.set(trackId, { album, track: album.tracks.find((track) => track.id === trackId) });
    }
  }
  const entries = [...chosen.values()].map(({ album, track }) => ({
    name: `${album.artist} - ${album.name}/${String(track.trackNo ?? 0).padStart(2, '0')} ${track.title}.${EXTENSIONS[format]}`,
    data: track.file ? readFileSync(track.file) : Buffer.from(track.id),
  }));
  const token = `cv${nextToken++}`;
  pending.set(token, { format, entries });
  sendJson(response, 200, { url: `/api/convert/${token}.zip`, trackCount: entries.length });
});

route('GET', /^\/api\/convert\/([a-z0-9]+)\.zip$/, (request, response, { match }) => {
  const job = pending.get(match[1]);
  if (!job) return refuse(response, 404, 'That download has gone');
  pending.delete(match[1]);
  sendBytes(response, 200, zip(job.entries), 'application/zip', {
    'Content-Disposition': `attachment; filename="Sonvella (${job.format.toUpperCase()}).zip"`,
  });
});
