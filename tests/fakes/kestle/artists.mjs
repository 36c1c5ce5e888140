// The catalog's artists in the program's artist order, and an artist with its albums.
import {
  albumSummary, albums, artistIdOf, refuse, route, sendJson,
} from './service.mjs';
import { textOf, trimWhiteSpace, withoutArticle } from './text_keys.mjs';

export { artistIdOf };

// The artists of the catalog's albums: one per album artist and owner (see `artistIdOf`).
function catalogArtists() {
  const byId = new Map();
  for (const album of albums) {
    const owner = album.owner ?? null;
    const id = artistIdOf(album);
    if (!byId.has(id)) byId.set(id, { id, name: album.artist, owner, albums: [] });
    byId.get(id).albums.push(album);
  }
  return [...byId.values()];
}

// The picture of an artist is the cover of their first album that has one, as the service gives it.
const artistRecord = ({ id, name, owner, albums: own }) => ({
  id, name, albumCount: own.length, owner, artAlbumId: own.find((album) => album.hasArt)?.id ?? null, artVersion: 0,
});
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
