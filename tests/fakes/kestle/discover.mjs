// Discover: albums (release groups) and artists by MusicBrainz id, with tracks, previews, stores and
// prices; both recommendation paths; following with its news; the wishlist and the owned list; the
// hidden suggestions; and the service's video frame. Strict like the service: ids must be
// MusicBrainz ids, queries and bodies are checked member by member, anything else is a 400. The
// catalogue reads (search, browse, releases, albums, artists, videos) answer visitors too while the
// service's search is public (/__control/auth-status); the lists never do.
//
//   GET  /api/discover/search?q=TEXT              {artists, albums} whose names hold TEXT
//   GET  /api/discover/browse                     {sections: [{id, title, note?, albums}], genres:
//                                                 [{name, count}]}: followed artists' albums, then all
//   GET  /api/recommend/discover[?shuffle=1..1000]  the for-you answer; `pending` while the
//                                                 scripted count lasts (one request each)
//   GET  /api/recommend/kestle                    {albums, pending}, the same way
//   GET  /api/discover/releases?[genre][&type][&days][&sort][&following=1][&offset][&limit≤100]
//                                                 {releases, total, genres: [{name, count}] counted
//                                                 before the genre filter}
//   GET  /api/discover/release-group/MBID[/extras]  the album answer; its extras
//   GET  /api/discover/artist/MBID                the artist answer; `photoPending` while its
//                                                 scripted count lasts
//   GET  /api/discover/videos?list=ID             {videos} scripted for that list, else none
//   POST /api/invite-requests                     exactly {email} (open)
//   GET  /api/following, /api/following/news      {artists}; {off, items, upcoming, waiting}
//   PUT  /api/following/news                      exactly {off: bool}
//   PUT|DELETE /api/following/MBID                exactly {name} | no body
//   GET  /api/wishlist, /api/owned                {albums}, newest first
//   PUT|DELETE /api/wishlist/MBID, /api/owned/MBID  the album {title, artist, …} | no body
//   GET  /api/suggestions/hidden                  {items: [{kind, mbid, name}]}
//   PUT  /api/suggestions/hidden                  exactly {kind: album|artist, mbid, name}
//   DELETE /api/suggestions/hidden/KIND/MBID
//   GET  /embed/video?v=ID                        a small HTML page (open)
// Control:
//   POST /__control/discover  {albums?: [{…album, tracks, previews?, stores?, prices?,
//                             bandcampAlbumId?}], artists?: [{mbid, name, …, photoPending?: n}],
//                             forYou?: answer, forYouPending?: n, kestlePicks?: answer,
//                             kestlePending?: n, news?: answer, wishlist?: [album], owned?: [album],
//                             videos?: {listId: [{id, title, …}]}}
//   GET  /__control/discover  {wishlist, owned, following, hidden}: the lists as the service holds them
import {
  addControl, jsonObject, refuse, route, sendBytes, sendJson,
} from './service.mjs';
import { publicSearch } from './accounts.mjs';

// What visitors may read where the service's search is public: the catalogue, never the lists.
const catalogue = { open: publicSearch };
// A visitor's answers hold nothing of an account: nothing followed, wanted or owned.
const signedIn = (request) => request.headers.authorization !== undefined;

const MBID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';
const isMbid = (text) => new RegExp(`^${MBID}$`).test(text);

const state = {
  albums: new Map(), // mbid -> album with tracks, previews, stores, prices
  artists: new Map(), // mbid -> artist answer (+ photoPending count)
  forYou: { noSeeds: true, sections: [], artists: [], nothingLike: [], pending: false },
  forYouPending: 0,
  kestlePicks: { albums: [] },
  kestlePending: 0,
  news: { off: false, items: [], upcoming: [], waiting: 0 },
  wishlist: new Map(), // mbid -> album entry with addedAt
  owned: new Map(),
  following: new Map(), // mbid -> {mbid, name, imageUrl, inLibrary}
  hidden: [],
  videos: new Map(), // list id -> [{id, title, thumbUrl, published}]
};

let clock = 0;
const addedAt = () => new Date(Date.UTC(2026, 0, 1) + 1000 * ++clock).toISOString();

function albumCard(album) {
  const { tracks, previews, stores, prices, bandcampAlbumId, release, ...card } = album;
  return card;
}

const params = (query) => new URLSearchParams(query ?? '');

// Exactly the named query parameters, each at most once.
function onlyParams(query, allowed) {
  const found = params(query);
  for (const name of new Set(found.keys())) {
    if (!allowed.includes(name) || found.getAll(name).length > 1) return null;
  }
  return found;
}

route('GET', '/api/discover/search', (request, response, { query }) => {
  const found = onlyParams(query, ['q']);
  const text = found?.get('q')?.trim().toLowerCase();
  if (!text) return refuse(response, 400, 'Say what to look for');
  const albums = [...state.albums.values()].filter((a) => `${a.title} ${a.artist}`.toLowerCase().includes(text));
  const artists = [...state.artists.values()].filter((a) => a.name.toLowerCase().includes(text))
    .map(({ mbid, name, type, country, imageUrl, inLibrary }) => ({ mbid, name, type, country, imageUrl, inLibrary }));
  sendJson(response, 200, { artists, albums: albums.map(albumCard) });
}, catalogue);

// The catalogue's genres with how many of the given albums carry each, in first-seen order.
function genreCounts(albums) {
  const counts = new Map();
  for (const album of state.albums.values()) if (album.genre) counts.set(album.genre, 0);
  for (const album of albums) if (album.genre) counts.set(album.genre, (counts.get(album.genre) ?? 0) + 1);
  return [...counts].map(([name, count]) => ({ name, count }));
}

route('GET', '/api/discover/browse', (request, response, { query }) => {
  if (query) return refuse(response, 400, 'Browse takes no parameters');
  const all = [...state.albums.values()];
  const following = signedIn(request) ? all.filter((a) => state.following.has(a.artistMbid)) : [];
  const sections = [
    { id: 'following', title: 'From artists you follow', albums: following.map(albumCard) },
    { id: 'new', title: 'New this week', note: 'Most played first', albums: all.map(albumCard) },
  ].filter((section) => section.albums.length > 0);
  sendJson(response, 200, { sections, genres: genreCounts(all) });
}, catalogue);

// One pending answer per scripted count, then the answer itself.
function pendingOr(answer, countName) {
  if (state[countName] > 0) {
    state[countName] -= 1;
    return { ...answer, pending: true };
  }
  return { ...answer, pending: false };
}

route('GET', '/api/recommend/discover', (request, response, { query }) => {
  const found = onlyParams(query, ['shuffle']);
  if (!found) return refuse(response, 400, 'Only shuffle');
  if (found.has('shuffle')) {
    const n = Number(found.get('shuffle'));
    if (!/^[0-9]+$/.test(found.get('shuffle')) || n < 1 || n > 1000) return refuse(response, 400, 'shuffle must be 1 to 1000');
  }
  const hidden = new Set(state.hidden.map((item) => item.mbid));
  const answer = pendingOr(state.forYou, 'forYouPending');
  sendJson(response, 200, {
    ...answer,
    sections: (answer.sections ?? []).map((s) => ({ ...s, albums: s.albums.filter((a) => !hidden.has(a.mbid)) })),
    artists: (answer.artists ?? []).filter((a) => !hidden.has(a.mbid)),
  });
});

route('GET', '/api/recommend/kestle', (request, response, { query }) => {
  if (query) return refuse(response, 400, 'Kestle picks take no parameters');
  sendJson(response, 200, pendingOr(state.kestlePicks, 'kestlePending'));
});

const RELEASE_TYPES = ['all', 'album', 'ep', 'single', 'live', 'compilation'];
const RELEASE_SORTS = ['plays', 'new'];
const secondary = (album, kind) => (album.secondaryTypes ?? []).includes(kind);
const RELEASE_TYPE_TESTS = {
  all: () => true,
  album: (a) => (a.type ?? 'Album') === 'Album' && !(a.secondaryTypes ?? []).length,
  ep: (a) => a.type === 'EP',
  single: (a) => a.type === 'Single',
  live: (a) => secondary(a, 'Live'),
  compilation: (a) => secondary(a, 'Compilation'),
};

route('GET', '/api/discover/releases', (request, response, { query }) => {
  const found = onlyParams(query, ['genre', 'type', 'days', 'sort', 'following', 'offset', 'limit']);
  if (!found) return refuse(response, 400, 'Unknown parameter');
  const number = (name, max) => {
    if (!found.has(name)) return null;
    const text = found.get(name);
    return /^[0-9]+$/.test(text) && Number(text) <= max ? Number(text) : NaN;
  };
  const days = number('days', 3650);
  const offset = number('offset', 1e6) ?? 0;
  const limit = number('limit', 100) ?? 48;
  if ([days, offset, limit].some(Number.isNaN)) return refuse(response, 400, 'days, offset and limit are numbers');
  if (found.has('type') && !RELEASE_TYPES.includes(found.get('type'))) return refuse(response, 400, 'No such type');
  if (found.has('sort') && !RELEASE_SORTS.includes(found.get('sort'))) return refuse(response, 400, 'No such order');
  if (found.has('following') && found.get('following') !== '1') return refuse(response, 400, 'following is 1');
  let list = [...state.albums.values()];
  if (found.get('following') === '1') list = list.filter((a) => state.following.has(a.artistMbid));
  if (found.has('type')) list = list.filter(RELEASE_TYPE_TESTS[found.get('type')]);
  if (found.get('sort') === 'new') list.sort((a, b) => String(b.releaseDate ?? b.year ?? '').localeCompare(String(a.releaseDate ?? a.year ?? '')));
  const genres = genreCounts(list);
  if (found.has('genre')) list = list.filter((a) => a.genre === found.get('genre'));
  sendJson(response, 200, { releases: list.slice(offset, offset + limit).map(albumCard), total: list.length, genres });
}, catalogue);

function mbidAt(match, response) {
  const mbid = decodeURIComponent(match[1]);
  if (!isMbid(mbid)) {
    refuse(response, 400, 'Not a MusicBrainz id');
    return null;
  }
  return mbid;
}

route('GET', new RegExp(`^/api/discover/release-group/([^/]+)$`), (request, response, { match }) => {
  const mbid = mbidAt(match, response);
  if (!mbid) return;
  const album = state.albums.get(mbid);
  if (!album) return refuse(response, 404, 'No such album');
  const tracks = album.tracks ?? [];
  sendJson(response, 200, {
    album: albumCard(album),
    release: album.release ?? { formats: ['Digital Media'], label: 'Fake Label' },
    tracks,
    discCount: Math.max(1, ...tracks.map((t) => t.disc ?? 1)),
    stores: album.stores ?? [],
    musicBrainzUrl: `https://musicbrainz.org/release-group/${mbid}`,
    owned: signedIn(request) && state.owned.has(mbid),
    onWishlist: signedIn(request) && state.wishlist.has(mbid),
  });
}, catalogue);

route('GET', new RegExp(`^/api/discover/release-group/([^/]+)/extras$`), (request, response, { match }) => {
  const mbid = mbidAt(match, response);
  if (!mbid) return;
  const album = state.albums.get(mbid);
  if (!album) return refuse(response, 404, 'No such album');
  sendJson(response, 200, {
    previews: (album.tracks ?? []).map((_, index) => album.previews?.[index] ?? null),
    prices: album.prices ?? [],
    stores: album.stores ?? [],
    bandcampAlbumId: album.bandcampAlbumId ?? null,
  });
}, catalogue);

route('GET', new RegExp(`^/api/discover/artist/([^/]+)$`), (request, response, { match }) => {
  const mbid = mbidAt(match, response);
  if (!mbid) return;
  const artist = state.artists.get(mbid);
  if (!artist) return refuse(response, 404, 'No such artist');
  const { photoPending, ...rest } = artist;
  if (photoPending > 0) artist.photoPending -= 1;
  const albums = [...state.albums.values()].filter((a) => a.artistMbid === mbid).map(albumCard);
  sendJson(response, 200, {
    ...rest, photoPending: photoPending > 0, following: signedIn(request) && state.following.has(mbid), albums,
  });
}, catalogue);

route('GET', '/api/discover/videos', (request, response, { query }) => {
  const found = onlyParams(query, ['list']);
  if (!found?.get('list')) return refuse(response, 400, 'Say which list');
  sendJson(response, 200, { videos: state.videos.get(found.get('list')) ?? [] });
}, catalogue);

route('POST', '/api/invite-requests', (request, response, { body }) => {
  const { error } = jsonObject(request, body, { email: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  sendJson(response, 200, { ok: true });
}, { open: true });

// ---- Following and news ----

route('GET', '/api/following', (request, response) => sendJson(response, 200, { artists: [...state.following.values()] }));
route('GET', '/api/following/news', (request, response) => sendJson(response, 200, state.news));

route('PUT', '/api/following/news', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, { off: { type: 'boolean' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  state.news = { ...state.news, off: value.off };
  sendJson(response, 200, { off: value.off });
});

route('PUT', new RegExp(`^/api/following/([^/]+)$`), (request, response, { match, body }) => {
  const mbid = mbidAt(match, response);
  if (!mbid) return;
  const { value, error } = jsonObject(request, body, { name: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  const known = state.artists.get(mbid);
  state.following.set(mbid, { mbid, name: value.name, imageUrl: known?.imageUrl ?? null, inLibrary: Boolean(known?.inLibrary) });
  sendJson(response, 200, { ok: true });
});

route('DELETE', new RegExp(`^/api/following/([^/]+)$`), (request, response, { match, body }) => {
  const mbid = mbidAt(match, response);
  if (!mbid) return;
  if (body.length) return refuse(response, 400, 'No body');
  state.following.delete(mbid);
  sendJson(response, 200, { ok: true });
});

// ---- Wishlist and owned ----

// A catalogue album as the page sends it: a title and an artist, the rest optional but typed.
const ALBUM_MEMBERS = {
  title: { type: 'string' }, artist: { type: 'string' }, artistMbid: { type: 'string', optional: true },
  year: { type: 'number', optional: true }, type: { type: 'string', optional: true },
  secondaryTypes: { type: 'object', optional: true }, coverUrl: { type: 'string', optional: true },
  releaseDate: { type: 'string', optional: true }, mbid: { type: 'string', optional: true },
};

for (const [name, list] of [['wishlist', 'wishlist'], ['owned', 'owned']]) {
  route('GET', `/api/${name}`, (request, response) => {
    const albums = [...state[list].values()].sort((a, b) => (a.addedAt < b.addedAt ? 1 : -1));
    sendJson(response, 200, { albums });
  });
  route('PUT', new RegExp(`^/api/${name}/([^/]+)$`), (request, response, { match, body }) => {
    const mbid = mbidAt(match, response);
    if (!mbid) return;
    const { value, error } = jsonObject(request, body, ALBUM_MEMBERS, { exact: true });
    if (error) return refuse(response, 400, error);
    const kept = state[list].get(mbid);
    state[list].set(mbid, { ...value, mbid, addedAt: kept?.addedAt ?? addedAt() });
    sendJson(response, 200, { ok: true });
  });
  route('DELETE', new RegExp(`^/api/${name}/([^/]+)$`), (request, response, { match, body }) => {
    const mbid = mbidAt(match, response);
    if (!mbid) return;
    if (body.length) return refuse(response, 400, 'No body');
    state[list].delete(mbid);
    sendJson(response, 200, { ok: true });
  });
}

// ---- Hidden suggestions ----

route('GET', '/api/suggestions/hidden', (request, response) => sendJson(response, 200, { items: state.hidden }));

route('PUT', '/api/suggestions/hidden', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, {
    kind: { type: 'string' }, mbid: { type: 'string' }, name: { type: 'string' },
  }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (!['album', 'artist'].includes(value.kind)) return refuse(response, 400, 'kind must be album or artist');
  if (!isMbid(value.mbid)) return refuse(response, 400, 'Not a MusicBrainz id');
  state.hidden = [...state.hidden.filter((item) => item.mbid !== value.mbid), value];
  sendJson(response, 200, { ok: true });
});

route('DELETE', new RegExp(`^/api/suggestions/hidden/(album|artist)/([^/]+)$`), (request, response, { match }) => {
  const mbid = decodeURIComponent(match[2]);
  if (!isMbid(mbid)) return refuse(response, 400, 'Not a MusicBrainz id');
  state.hidden = state.hidden.filter((item) => !(item.kind === match[1] && item.mbid === mbid));
  sendJson(response, 200, { ok: true });
});

// ---- The video frame ----

route('GET', '/embed/video', (request, response, { query }) => {
  const id = onlyParams(query, ['v'])?.get('v');
  if (!id || !/^[A-Za-z0-9_-]{1,64}$/.test(id)) return refuse(response, 400, 'Say which video');
  const page = `<!doctype html><title>Video</title><p>Video ${id}</p>`;
  sendBytes(response, 200, Buffer.from(page), 'text/html; charset=utf-8');
}, { open: true, appVersion: false });

// ---- Control ----

addControl('POST', '/__control/discover', (request, response, json) => {
  const value = json();
  for (const album of value.albums ?? []) {
    if (!isMbid(album.mbid)) return refuse(response, 400, 'Albums need MusicBrainz ids');
    state.albums.set(album.mbid, album);
  }
  for (const artist of value.artists ?? []) {
    if (!isMbid(artist.mbid)) return refuse(response, 400, 'Artists need MusicBrainz ids');
    state.artists.set(artist.mbid, artist);
  }
  for (const name of ['forYou', 'forYouPending', 'kestlePicks', 'kestlePending', 'news']) {
    if (value[name] !== undefined) state[name] = value[name];
  }
  for (const [list, videos] of Object.entries(value.videos ?? {})) state.videos.set(list, videos);
  for (const list of ['wishlist', 'owned']) {
    if (value[list] === undefined) continue;
    state[list] = new Map(value[list].map((album) => [album.mbid, { addedAt: addedAt(), ...album }]));
  }
  sendJson(response, 200, { ok: true });
});

addControl('GET', '/__control/discover', (request, response) => sendJson(response, 200, {
  wishlist: [...state.wishlist.keys()], owned: [...state.owned.keys()],
  following: [...state.following.keys()], hidden: state.hidden,
}));
