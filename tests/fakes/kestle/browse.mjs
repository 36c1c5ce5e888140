// What the library screens read beside the listings: the library's size, the stars, an artist's
// public information and the sample songs; and a generator
// that fills the catalog with many albums for the large-library tests and benchmark.
//
//   GET  /api/library/stats                {albums, artists, tracks, usedBytes, uploadedTracks}
//   GET  /api/stars                        {tracks, albums, artists}: ids starred with PUT /api/stars
//   GET  /api/library/artists/ID/info      the scripted information of that artist
//                                          (POST /__control/artist-info {id: info}), else
//                                          {status "ready"} with nothing known; never for an id the
//                                          program keeps to itself ("loc…": 404)
//   GET  /api/library/samples              {songs, bytes} (POST /__control/samples {songs, bytes,
//                                          overQuota?}); POST adds them once: {added, overQuota}
//   POST /__control/generate               {albums: N, tracksPerAlbum?: K, genres?: [..]}: replaces the
//                                          catalog with N generated albums (ids "gen1"…)
import {
  addControl, albums, jsonObject, refuse, route, sendJson, setCatalog,
} from './service.mjs';
import { uploadQuota } from './uploads.mjs';

route('GET', '/api/library/stats', (request, response) => {
  const tracks = albums.reduce((sum, album) => sum + album.tracks.length, 0);
  const artists = new Set(albums.map((album) => album.artist)).size;
  const usedBytes = albums.reduce((sum, album) => sum + album.tracks.reduce((s, t) => s + (t.size ?? 0), 0), 0);
  const { quotaBytes, storedBytes } = uploadQuota();
  sendJson(response, 200, { albums: albums.length, artists, tracks, usedBytes: usedBytes + storedBytes, uploadedTracks: tracks, quotaBytes });
});

// Stars: the metadata area answers PUT and DELETE; this remembers them for the list.
const stars = { track: new Set(), album: new Set(), artist: new Set() };
route('GET', '/api/stars', (request, response) => {
  sendJson(response, 200, { tracks: [...stars.track], albums: [...stars.album], artists: [...stars.artist] });
});
export function noteStar(kind, id, on) {
  if (!stars[kind]) return;
  if (on) stars[kind].add(id);
  else stars[kind].delete(id);
}

const artistInfo = new Map();
route('GET', /^\/api\/library\/artists\/([^/]+)\/info$/, (request, response, { match }) => {
  const id = decodeURIComponent(match[1]);
  if (id.startsWith('loc')) return refuse(response, 404, 'No such artist');
  sendJson(response, 200, artistInfo.get(id) ?? { status: 'ready', links: [], similar: [], videos: null });
});
addControl('POST', '/__control/artist-info', (request, response, json) => {
  for (const [id, info] of Object.entries(json())) artistInfo.set(id, info);
  sendJson(response, 200, { ok: true });
});

let samples = { songs: 0, bytes: 0, overQuota: 0 };
let samplesAdded = false;
route('GET', '/api/library/samples', (request, response) => {
  sendJson(response, 200, { songs: samples.songs, bytes: samples.bytes });
});
route('POST', '/api/library/samples', (request, response, { body }) => {
  const { error } = jsonObject(request, body, {});
  if (error) return refuse(response, 400, error);
  if (samples.songs === 0) return refuse(response, 404, 'There are no sample songs');
  if (samples.overQuota > 0) return sendJson(response, 200, { added: 0, overQuota: samples.overQuota });
  const added = samplesAdded ? 0 : samples.songs;
  samplesAdded = true;
  sendJson(response, 200, { added, overQuota: 0 });
});
addControl('POST', '/__control/samples', (request, response, json) => {
  samples = { overQuota: 0, ...json() };
  samplesAdded = false;
  sendJson(response, 200, { ok: true });
});

// Many albums at once, cheaply: one small track each unless asked for more.
addControl('POST', '/__control/generate', (request, response, json) => {
  const { albums: count, tracksPerAlbum = 1, genres = ['Rock', 'Jazz', 'Folk', 'Pop'] } = json();
  if (!Number.isInteger(count) || count < 0 || count > 500_000) return refuse(response, 400, 'albums must be 0 to 500000');
  const list = [];
  for (let i = 1; i <= count; i++) {
    const tracks = [];
    for (let n = 1; n <= tracksPerAlbum; n++) {
      tracks.push({ id: `gen${i}t${n}`, title: `Song ${n}`, suffix: 'mp3', size: 4096, trackNo: n, canDownload: true, duration: 180 });
    }
    list.push({
      id: `gen${i}`, name: `Album ${String(i).padStart(6, '0')}`, artist: `Artist ${i % 997}`, hasArt: true,
      year: 1960 + (i % 60), genre: genres[i % genres.length], createdAt: new Date(Date.UTC(2020, 0, 1) + i * 60_000).toISOString(), tracks,
    });
  }
  setCatalog(list);
  sendJson(response, 200, { ok: true, albums: count });
});
