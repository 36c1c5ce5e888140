// The account's track listing in the program's orders and the library search.
import {
  albumSummary, albums, refuse, route, sendJson,
} from './service.mjs';
import { AFTER_EVERY_TEXT, foldKey, integerOr, textOf, trimWhiteSpace, whiteSpaceRuns, withoutArticle } from './text_keys.mjs';

function listingTrackKey(track, sort) {
  const artist = () => withoutArticle(textOf(track.albumArtist)).toLowerCase();
  const album = () => foldKey(textOf(track.album));
  const disc = integerOr(track.discNo, 1);
  const number = integerOr(track.trackNo, Infinity);
  const id = textOf(track.id);
  switch (sort) {
    case 'album': return [album(), textOf(track.albumId), '', disc, number, id];
    case 'genre': return [trimWhiteSpace(textOf(track.genre)).toLowerCase() || AFTER_EVERY_TEXT, artist(), album(), disc, number, id];
    case 'artist': return [artist(), album(), '', disc, number, id];
    case 'recent': return [textOf(track.createdAt), '', '', 0, 0, id];
    default: return [textOf(track.title).toLowerCase(), '', '', 0, 0, id];
  }
}

function compareListingKeys(a, b) {
  for (let i = 0; i < a.length; i++) {
    const order = typeof a[i] === 'number' ? Math.sign(a[i] - b[i]) : Buffer.compare(a[i], b[i]);
    if (order !== 0 && !Number.isNaN(order)) return order;
  }
  return 0;
}

// A listed track: the catalog's track with its album's members filled in where it has none of its own.
function listingTrack(album, track) {
  const { bytes, ...own } = track;
  return {
    albumId: album.id, album: album.name, albumArtist: album.artist, artist: album.artist, genre: album.genre ?? null,
    owner: album.owner ?? null, createdAt: album.createdAt ?? '2020-01-01T00:00:00.000Z', starred: false, ...own,
  };
}

// The filters the program also applies to its local tracks: starred, genre and the words of `q`.
function listingFilter(params) {
  const starred = ['1', 'true'].includes(params.get('starred'));
  const genre = trimWhiteSpace((params.get('genre') ?? '')).toLowerCase();
  const words = (params.get('q') ?? '').toLowerCase().split(whiteSpaceRuns).filter((word) => word !== '');
  const mine = params.get('from') === 'mine';
  return (track) => {
    if (mine && track.owner !== null) return false;
    if (starred && track.starred !== true) return false;
    if (genre !== '' && trimWhiteSpace(textOf(track.genre)).toLowerCase() !== genre) return false;
    const texts = [track.title, track.artist, track.album].filter((text) => typeof text === 'string').map((text) => text.toLowerCase());
    return words.every((word) => texts.some((text) => text.includes(word)));
  };
}

// Sorted listings by their filters and order, kept until the catalog is replaced: large catalogs
// are paged through many times.
let listingCache = { catalog: null, lists: new Map() };
function sortedListing(params) {
  if (listingCache.catalog !== albums) listingCache = { catalog: albums, lists: new Map() };
  const sort = params.get('sort') ?? 'name';
  const name = ['sort', 'starred', 'genre', 'q', 'from'].map((key) => `${key}=${params.get(key)}`).join('&');
  let list = listingCache.lists.get(name);
  if (!list) {
    const keep = listingFilter(params);
    const keyed = albums.flatMap((album) => album.tracks.map((track) => listingTrack(album, track)))
      .filter(keep)
      .map((track) => ({ track, key: listingTrackKey(track, sort).map((part) => (typeof part === 'string' ? Buffer.from(part) : part)) }));
    keyed.sort((a, b) => (sort === 'recent' ? -1 : 1) * compareListingKeys(a.key, b.key));
    list = keyed.map(({ track }) => track);
    listingCache.lists.set(name, list);
  }
  return list;
}

const decimal = (text, otherwise) => (text === null ? otherwise : /^[0-9]{1,15}$/.test(text) ? Number(text) : NaN);

// One page of the account's tracks: `limit` up to 500 (default 200) from `offset`; {tracks, total}.
route('GET', '/api/library/tracks', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  const limit = decimal(params.get('limit'), 200);
  const offset = decimal(params.get('offset'), 0);
  if (!(limit <= 500)) return refuse(response, 400, 'limit must be a number up to 500');
  if (Number.isNaN(offset)) return refuse(response, 400, 'offset must be a number');
  const list = sortedListing(params);
  sendJson(response, 200, { tracks: list.slice(offset, offset + limit), total: list.length });
});

// Artists, albums and tracks whose names hold `q` (trimmed, lower-cased), at most 50 of each.
route('GET', '/api/library/search', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  if (!params.has('q')) return refuse(response, 400, 'Say what to look for');
  const q = trimWhiteSpace(params.get('q')).toLowerCase();
  const holds = (text) => q !== '' && typeof text === 'string' && text.toLowerCase().includes(q);
  const artists = new Map();
  for (const album of albums) {
    if (holds(album.artist) && !artists.has(album.artist)) {
      artists.set(album.artist, { id: `art-${artists.size + 1}`, name: album.artist, owner: album.owner ?? null });
    }
  }
  const found = albums.filter((album) => holds(album.name) || holds(album.artist)).map((album) => ({
    ...albumSummary(album), trackCount: album.tracks.length, owner: album.owner ?? null,
  }));
  const tracks = albums.flatMap((album) => album.tracks.map((track) => listingTrack(album, track)))
    .filter((track) => holds(track.title) || holds(track.artist));
  sendJson(response, 200, { artists: [...artists.values()].slice(0, 50), albums: found.slice(0, 50), tracks: tracks.slice(0, 50), q });
});
