// The export of the whole library: its summary, and one zip of the account's files (stored, each
// album's tracks in Artist/Album (Year)/, and the playlists as M3U files).
//
//   GET /api/export/summary    {tracks, albums, playlists, totalBytes}
//   GET /api/export.zip        application/zip; 404 with nothing to export
import { crc32 } from 'node:zlib';
import { albums, refuse, route, sendBytes, sendJson } from './service.mjs';
import { playlists } from './history_playlists.mjs';

const safe = (text) => String(text).replace(/[\\/:*?"<>|]/g, '_');

function exportEntries() {
  const entries = [];
  for (const album of albums) {
    const folder = `${safe(album.artist)}/${safe(album.name)}${album.year ? ` (${album.year})` : ''}`;
    album.tracks.forEach((track, index) => {
      const number = String(track.trackNo ?? index + 1).padStart(2, '0');
      entries.push({ name: `${folder}/${number} ${safe(track.title)}.${track.suffix ?? 'flac'}`, data: track.bytes ?? Buffer.alloc(Math.min(track.size ?? 0, 4096), 1) });
    });
  }
  for (const playlist of playlists.values()) {
    entries.push({ name: `Playlists/${safe(playlist.name)}.m3u`, data: Buffer.from(`#EXTM3U\n${playlist.trackIds.join('\n')}\n`) });
  }
  return entries;
}

// A zip of stored (uncompressed) entries, as `unzip -t` reads it.
export function zip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt16LE(0x0800, 6);
    local.writeUInt32LE(crc, 14); local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6); central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16); central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28); central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(entries.length, 8); end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

route('GET', '/api/export/summary', (request, response) => {
  const tracks = albums.flatMap((album) => album.tracks);
  sendJson(response, 200, {
    tracks: tracks.length, albums: albums.length, playlists: playlists.size,
    totalBytes: tracks.reduce((sum, track) => sum + (track.size ?? 0), 0),
  });
});

route('GET', '/api/export.zip', (request, response) => {
  const entries = exportEntries();
  if (entries.length === 0) return refuse(response, 404, 'Nothing to export yet');
  sendBytes(response, 200, zip(entries), 'application/zip', { 'Content-Disposition': 'attachment; filename="sonvella-export.zip"' });
}, { logBytes: false });
