// What the clean-up screens look up and change besides tag edits: a cover taken from a search
// option and taken off again, a release's genres, how MusicBrainz spells an artist, and the
// catalog as it stands for tests to compare.
//
//   PUT    /api/library/albums/ID/art/from-option  exactly {source, key, embed}: the album gets that
//                                                  cover (hasArt); {album: {id, hasArt}}
//   DELETE /api/library/albums/ID/art              the album's cover goes; {}
//   GET    /api/metadata/releases/ID/genres        {genres, from} of a release of /__control/releases
//                                                  (its `genres`, `genresFrom` "release" or "artist")
//   GET    /api/metadata/artists/spelling?name=    {name, musicBrainzUrl}, 404 for a name not known
//   POST   /__control/spellings   {name: spelling}: how MusicBrainz spells each (any letter case)
//   GET    /__control/catalog     the catalog: [{id, name, artist, year, genre, hasArt, tracks:
//                                 [{id, title, artist}]}]
import { addControl, albums, jsonObject, refuse, route, sendJson } from './service.mjs';
import { releases } from './edits.mjs';

const spellings = new Map();
const catalogAlbum = (match) => albums.find((album) => album.id === decodeURIComponent(match[1]));
const SOURCES = ['apple', 'musicbrainz'];

addControl('POST', '/__control/spellings', (request, response, json) => {
  for (const [name, spelling] of Object.entries(json())) spellings.set(name.toLowerCase(), spelling);
  sendJson(response, 200, { ok: true });
});

addControl('GET', '/__control/catalog', (request, response) => {
  sendJson(response, 200, albums.map((album) => ({
    id: album.id, name: album.name, artist: album.artist, year: album.year ?? null, genre: album.genre ?? null,
    hasArt: album.hasArt ?? false,
    tracks: album.tracks.map((track) => ({ id: track.id, title: track.title, artist: track.artist ?? album.artist })),
  })));
});

route('PUT', /^\/api\/library\/albums\/([^/]+)\/art\/from-option$/, (request, response, { match, body }) => {
  const album = catalogAlbum(match);
  if (!album) return refuse(response, 404, 'No such album');
  const read = jsonObject(request, body, { source: { type: 'string' }, key: { type: 'string' }, embed: { type: 'boolean' } }, { exact: true });
  if (read.error) return refuse(response, 400, read.error);
  if (!SOURCES.includes(read.value.source)) return refuse(response, 400, `Unknown source ${read.value.source}`);
  album.hasArt = true;
  sendJson(response, 200, { album: { id: album.id, hasArt: true } });
});

route('DELETE', /^\/api\/library\/albums\/([^/]+)\/art$/, (request, response, { match }) => {
  const album = catalogAlbum(match);
  if (!album) return refuse(response, 404, 'No such album');
  album.hasArt = false;
  sendJson(response, 200, {});
});

route('GET', /^\/api\/metadata\/releases\/([^/]+)\/genres$/, (request, response, { match }) => {
  const release = releases.get(decodeURIComponent(match[1]));
  if (!release) return refuse(response, 404, 'No such release');
  sendJson(response, 200, { genres: release.genres ?? [], from: release.genresFrom ?? 'release' });
});

route('GET', '/api/metadata/artists/spelling', (request, response, { query }) => {
  const name = new URLSearchParams(query ?? '').get('name');
  if (!name || !name.trim()) return refuse(response, 400, 'Say which artist');
  const spelling = spellings.get(name.trim().toLowerCase());
  if (!spelling) return refuse(response, 404, 'MusicBrainz doesn\'t know this artist');
  sendJson(response, 200, { name: spelling, musicBrainzUrl: `https://musicbrainz.org/search?type=artist&query=${encodeURIComponent(spelling)}` });
});
