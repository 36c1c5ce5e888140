// The online library's albums, an album with its tracks, art, cover choices and genres.
import {
  albumSummary, albums, byLowerCaseBytes, refuse, route, sendBytes, sendJson, trackRecord,
} from './service.mjs';

// from=mine keeps the user's own albums, from=household the household members' (those with an
// `owner`); `genre` those of that genre (trimmed, any letter case); `limit` keeps that many.
route('GET', '/api/library/albums', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  const sort = params.get('sort') ?? 'name';
  const from = params.get('from') ?? 'all';
  if (!['all', 'mine', 'household'].includes(from)) return refuse(response, 400, `Unknown from ${from}`);
  const limit = params.has('limit') ? Number(params.get('limit')) : null;
  if (limit !== null && (!Number.isInteger(limit) || limit < 1)) return refuse(response, 400, 'limit must be a positive whole number');
  const genre = (params.get('genre') ?? '').trim().toLowerCase();
  let list = albums.filter((album) => from === 'all' || (from === 'mine') === (album.owner === undefined || album.owner === null))
    .filter((album) => genre === '' || String(album.genre ?? '').trim().toLowerCase() === genre);
  if (limit !== null) list = list.slice(0, limit);
  sendJson(response, 200, { albums: list.map(albumSummary), sort, total: list.length });
});

route('GET', /^\/api\/library\/albums\/([^/]+)$/, (request, response, { match }) => {
  const album = albums.find((candidate) => candidate.id === decodeURIComponent(match[1]));
  if (!album) return refuse(response, 404, 'No such album');
  // `savingFiles`: a catalog album can say its files are being written, as the service does while
  // an edit reaches them; the page reads the album again until it is 0.
  sendJson(response, 200, {
    album: albumSummary(album), tracks: album.tracks.map((track) => trackRecord(album, track)),
    ...(album.savingFiles ? { savingFiles: album.savingFiles } : {}),
  });
});

// The smallest valid PNG: one transparent pixel.
const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
route('GET', /^\/api\/art\/([^/]+)$/, (request, response) => sendBytes(response, 200, PIXEL_PNG, 'image/png'));
// A release group's cover, at a size of 1 to 1200 pixels.
route('GET', /^\/api\/discover\/cover\/([^/]+)$/, (request, response, { query }) => {
  const size = Number(new URLSearchParams(query ?? '').get('size'));
  if (!Number.isInteger(size) || size < 1 || size > 1200) return refuse(response, 400, 'size must be 1 to 1200');
  sendBytes(response, 200, PIXEL_PNG, 'image/png');
});

// Cover choices: the search text comes back, so callers can see what was asked.
route('GET', '/api/cover-options', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  if (!params.has('q')) return refuse(response, 400, 'Say what to look for');
  const q = params.get('q');
  // The page reads the words back as `query` and the found covers as `covers`, as from an album's
  // own cover search; `q` and `options` stay for the callers that read those.
  const cover = (source) => ({ source, key: `${q}-${source[0]}`, title: q, artist: 'Cover search', year: null,
    thumb: `/api/cover-options/full?source=${source}&key=${encodeURIComponent(`${q}-${source[0]}`)}` });
  sendJson(response, 200, { q, options: [{ id: 'opt1', url: '/api/art/opt1' }], query: q, covers: [cover('apple'), cover('musicbrainz')] });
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

// An album's scanned artwork: the catalog album's `artwork` ({scans, edition, busy}), else none
// found yet. A busy album keeps answering busy, as the real service does while it gathers scans.
route('GET', /^\/api\/library\/albums\/([^/]+)\/artwork$/, (request, response, { match }) => {
  const album = albums.find((candidate) => candidate.id === decodeURIComponent(match[1]));
  if (!album) return refuse(response, 404, 'No such album');
  const { scans = [], edition = null, busy = false } = album.artwork ?? {};
  sendJson(response, 200, { scans, edition, busy });
});
