// Release matching and cover pictures of the service's metadata endpoints, stars, playlist tracks
// and album deletion, as the program's local changes reach them. Strict: the program writes JSON
// bodies compactly with keys sorted at every level (checked against the bytes), find bodies carry
// no track ids and plan bodies every one, durations are floating-point numbers as sent ("246.0"),
// and ids of the program's own local items (beginning "loc") are refused wherever a service id
// belongs.
//
//   POST /api/metadata/releases/find    {artist, name, tracks: [{discNo, duration, title, trackNo}],
//                                        year[, query]} (tracks empty only with a query): {candidates:
//                                        [{releaseMbid, title}]}, or
//                                        the candidates scripted with POST /__control/find-candidates
//                                        {candidates: [{releaseMbid, title, score, tracks…}], failures?:
//                                        the next n finds answer 502}
//   POST /api/metadata/releases/plan    {artist, genre, name, releaseMbid, tracks: [{discNo, duration,
//                                        id, title, trackNo}], year}: the plan scripted for that
//                                        release (POST /__control/plans {releaseMbid: plan}), or the
//                                        release of /__control/releases lined up with the tracks, else
//                                        {candidate: {releaseMbid, title}, edit: {name}, hasCover: false}
//   GET  /api/metadata/releases/ID/cover  a PNG (not JSON)
//   GET  /api/cover-options/full?source=S&key=K  a PNG
//   PUT|DELETE /api/stars/KIND/ID       {ok: true}
//   PUT|POST /api/playlists/ID/tracks   {trackIds}: a playlist made here gets that list (PUT) or
//                                        those songs added (POST) and answers {playlist, tracks};
//                                        any other id answers {ok: true, trackIds}
//   GET  /api/library/albums/ID/delete-preview  {albumId, tracks, bytes, freedBytes, playlists, …}
//   DELETE /api/library/albums/ID       {ok: true}; 404 for an album the catalog doesn't hold; a
//                                        body {tracks} other than its song count: 409
//   POST /api/library/tracks/delete-preview  exactly {ids} (1 to 500 catalog track ids, no repeats):
//                                        {tracks, title, bytes, freedBytes, playlists, albumsEmptied, …}
//   DELETE /api/library/tracks          exactly {ids}, as above: the songs leave the catalog and every
//                                        playlist; {albumsRemoved: the albums left without songs}
import {
  addControl, albums, catalogTrack, isJsonRequest, jsonObject, refuse, route, sendBytes, sendJson, setCatalog,
} from './service.mjs';
import { noteStar } from './browse.mjs';
import { releases } from './edits.mjs';
import { playlistDetail, playlists } from './history_playlists.mjs';

const plans = new Map(); // release id -> scripted plan answer
let findCandidates = null; // scripted answer of every find, or null
let findFailures = 0; // the next finds that answer 502, as when MusicBrainz doesn't answer the service

// A PNG signature and a 1x1 image, padded past the 100 bytes a cover must have at least.
const COVER_PNG = Buffer.concat([Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64'),
Buffer.alloc(200)]);

const isLocalId = (id) => typeof id === 'string' && id.startsWith('loc');

function sortedDeep(value) {
  if (Array.isArray(value)) return value.map(sortedDeep);
  if (value && typeof value === 'object')
    return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortedDeep(value[key])]));
  return value;
}

// The parsed body when it is a compact JSON object with its keys sorted; else {error}.
function compactSortedObject(request, body) {
  if (!isJsonRequest(request)) return { error: 'Send JSON' };
  let value;
  try {
    value = JSON.parse(body.toString('utf8'));
  } catch {
    return { error: 'The body is not JSON' };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { error: 'Send a JSON object' };
  // Floating-point numbers written as "246.0" parse to 246: compare with the durations put back.
  const text = body.toString('utf8').replace(/"duration":(-?\d+)\.0(?=[,}])/g, '"duration":$1');
  if (text !== JSON.stringify(sortedDeep(value))) return { error: 'Write the body compactly, keys sorted' };
  return { value };
}

const nullableType = (value, type) => value === null || typeof value === type;

// The members an album's body carries for the find and plan endpoints.
function checkAlbumBody(value, { plan }) {
  const allowed = plan ? ['artist', 'genre', 'name', 'releaseMbid', 'tracks', 'year']
    : ['artist', 'name', 'query', 'tracks', 'year'];
  for (const key of Object.keys(value)) if (!allowed.includes(key)) return `Unknown member ${key}`;
  for (const key of ['artist', 'name', 'year', 'tracks']) if (!(key in value)) return `Missing ${key}`;
  if (plan && !('genre' in value && 'releaseMbid' in value)) return 'Missing genre or releaseMbid';
  if (!nullableType(value.artist, 'string') || !nullableType(value.name, 'string')) return 'artist and name are text or null';
  if (value.year !== null && !Number.isInteger(value.year)) return 'year must be a whole number or null';
  if ('query' in value && typeof value.query !== 'string') return 'query must be text';
  if (plan && (typeof value.releaseMbid !== 'string' || isLocalId(value.releaseMbid))) return 'Unknown release';
  if (plan && !nullableType(value.genre, 'string')) return 'genre must be text or null';
  // A find by a query (a release link) may leave the tracks out; anything else names them.
  if (!Array.isArray(value.tracks) || (value.tracks.length === 0 && (plan || !value.query))) return 'tracks must be a list';
  for (const track of value.tracks) {
    const keys = Object.keys(track).sort().join(',');
    if (keys !== (plan ? 'discNo,duration,id,title,trackNo' : 'discNo,duration,title,trackNo')) return `A track has ${keys}`;
    if (typeof track.title !== 'string') return 'A track title must be text';
    if (track.duration !== null && typeof track.duration !== 'number') return 'duration must be a number or null';
  }
  return null;
}

route('POST', '/api/metadata/releases/find', (request, response, { body }) => {
  const { value, error } = compactSortedObject(request, body);
  if (error) return refuse(response, 400, error);
  const wrong = checkAlbumBody(value, { plan: false });
  if (wrong) return refuse(response, 400, wrong);
  if (findFailures > 0) {
    findFailures -= 1;
    return refuse(response, 502, 'MusicBrainz did not answer');
  }
  if (findCandidates) return sendJson(response, 200, { candidates: findCandidates });
  const words = value.query ?? `${value.artist ?? ''} ${value.name ?? ''}`.trim();
  sendJson(response, 200, { candidates: [{ releaseMbid: 'mb-1', title: `Found ${words}` }] });
});

route('POST', '/api/metadata/releases/plan', (request, response, { body }) => {
  const { value, error } = compactSortedObject(request, body);
  if (error) return refuse(response, 400, error);
  const wrong = checkAlbumBody(value, { plan: true });
  if (wrong) return refuse(response, 400, wrong);
  const scripted = plans.get(value.releaseMbid) ?? releasePlan(value);
  sendJson(response, 200, scripted ?? {
    candidate: { releaseMbid: value.releaseMbid, title: `Release ${value.releaseMbid}` }, edit: { name: 'Matched' }, hasCover: false,
  });
});

// A release of /__control/releases lined up with the album's tracks in disc and number order.
function releasePlan(value) {
  const release = releases.get(value.releaseMbid);
  if (!release) return null;
  const ordered = [...value.tracks].sort((a, b) => (a.discNo ?? 1) - (b.discNo ?? 1) || (a.trackNo ?? 0) - (b.trackNo ?? 0));
  const tracks = ordered.flatMap((track, index) => {
    const from = release.tracks[index];
    return from ? [{ id: track.id, title: from.title, trackNo: from.trackNo, discNo: from.discNo ?? 1 }] : [];
  });
  return {
    candidate: { releaseMbid: value.releaseMbid, title: release.title },
    edit: { name: release.title, artist: release.artist ?? null, year: release.year ?? null, tracks },
    hasCover: false,
  };
}

route('GET', /^\/api\/metadata\/releases\/([^/]+)\/cover$/, (request, response, { match }) => {
  if (isLocalId(decodeURIComponent(match[1]))) return refuse(response, 404, 'No such release');
  sendBytes(response, 200, COVER_PNG, 'image/png');
});

route('GET', '/api/cover-options/full', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  if (!params.get('source') || !params.get('key')) return refuse(response, 400, 'Say which cover');
  if (isLocalId(params.get('key'))) return refuse(response, 404, 'No such cover');
  sendBytes(response, 200, COVER_PNG, 'image/png');
});

function star(request, response, { match }) {
  if (!['track', 'album', 'artist'].includes(match[1])) return refuse(response, 400, 'Unknown kind');
  if (isLocalId(decodeURIComponent(match[2]))) return refuse(response, 404, 'Not in your Kestle');
  noteStar(match[1], decodeURIComponent(match[2]), request.method === 'PUT');
  sendJson(response, 200, { ok: true });
}
route('PUT', /^\/api\/stars\/([^/]+)\/([^/]+)$/, star);
route('DELETE', /^\/api\/stars\/([^/]+)\/([^/]+)$/, star);

function playlistTracks(request, response, { body, match }) {
  const { value, error } = compactSortedObject(request, body);
  if (error) return refuse(response, 400, error);
  if (!Array.isArray(value.trackIds) || !value.trackIds.every((id) => typeof id === 'string'))
    return refuse(response, 400, 'trackIds must be a list of ids');
  if (value.trackIds.some(isLocalId)) return refuse(response, 400, 'Those songs are not in your Kestle');
  const id = decodeURIComponent(match[1]);
  if (isLocalId(id)) return refuse(response, 404, 'No such playlist');
  const playlist = playlists.get(id);
  if (!playlist) return sendJson(response, 200, { ok: true, trackIds: value.trackIds });
  // A playlist of this account: PUT replaces its list, POST adds to it; the answer is the playlist.
  if (playlist.rules) return refuse(response, 400, 'A smart playlist fills itself from its rules');
  if (!value.trackIds.every((track) => catalogTrack(track))) return refuse(response, 400, 'No such track');
  playlist.trackIds = request.method === 'PUT' ? value.trackIds : [...playlist.trackIds, ...value.trackIds];
  sendJson(response, 200, playlistDetail(playlist));
}
route('PUT', /^\/api\/playlists\/([^/]+)\/tracks$/, playlistTracks);
route('POST', /^\/api\/playlists\/([^/]+)\/tracks$/, playlistTracks);

route('DELETE', /^\/api\/library\/albums\/([^/]+)$/, (request, response, { match, body }) => {
  const id = decodeURIComponent(match[1]);
  if (isLocalId(id)) return refuse(response, 400, 'That album is not in your Kestle');
  const album = albums.find((candidate) => candidate.id === id);
  if (!album) return refuse(response, 404, 'No such album');
  // The page says how many songs its preview showed; a different count means the album changed.
  if (body.length > 0) {
    let said;
    try {
      said = JSON.parse(body.toString('utf8'));
    } catch {
      return refuse(response, 400, 'The body is not JSON');
    }
    if (!Number.isInteger(said?.tracks)) return refuse(response, 400, 'tracks must be a whole number');
    if (said.tracks !== album.tracks.length) return sendJson(response, 409, { error: 'The album changed. Look again.', code: 'conflict' });
  }
  setCatalog(albums.filter((candidate) => candidate.id !== id));
  sendJson(response, 200, { ok: true });
});

// What deleting an album would touch: its songs and sizes, and the playlists holding any of them.
route('GET', /^\/api\/library\/albums\/([^/]+)\/delete-preview$/, (request, response, { match }) => {
  const id = decodeURIComponent(match[1]);
  if (isLocalId(id)) return refuse(response, 400, 'That album is not in your Kestle');
  const album = albums.find((candidate) => candidate.id === id);
  if (!album) return refuse(response, 404, 'No such album');
  const ids = new Set(album.tracks.map((track) => track.id));
  const bytes = album.tracks.reduce((sum, track) => sum + (track.size ?? 0), 0);
  const lists = [...playlists.values()].map((playlist) => ({ id: playlist.id, name: playlist.name, songs: playlist.trackIds.filter((track) => ids.has(track)).length }))
    .filter((playlist) => playlist.songs > 0);
  sendJson(response, 200, { albumId: id, tracks: album.tracks.length, bytes, freedBytes: bytes, playlists: lists, householdListeners: 0, players: 0, backupDays: 30 });
});

// The songs a deletion names: a list of known catalog tracks, each once; else the refusal.
function songIds(request, body) {
  const read = jsonObject(request, body, { ids: { type: 'object' } }, { exact: true });
  if (read.error) return read;
  const { ids } = read.value;
  if (!Array.isArray(ids) || ids.length === 0 || ids.length > 500) return { error: 'ids must be a list of 1 to 500 track ids' };
  if (new Set(ids).size !== ids.length) return { error: 'ids names a track twice' };
  if (!ids.every((id) => typeof id === 'string' && !isLocalId(id) && catalogTrack(id))) return { error: 'No such track', status: 404 };
  return { ids };
}

const emptiedAlbums = (ids) => albums.filter((album) => album.tracks.length > 0 && album.tracks.every((track) => ids.includes(track.id)));

route('POST', '/api/library/tracks/delete-preview', (request, response, { body }) => {
  const read = songIds(request, body);
  if (read.error) return refuse(response, read.status ?? 400, read.error);
  const tracks = read.ids.map(catalogTrack);
  const bytes = tracks.reduce((sum, track) => sum + (track.size ?? 0), 0);
  const lists = [...playlists.values()].map((playlist) => ({ id: playlist.id, name: playlist.name, songs: playlist.trackIds.filter((track) => read.ids.includes(track)).length }))
    .filter((playlist) => playlist.songs > 0);
  sendJson(response, 200, {
    tracks: tracks.length, title: tracks.length === 1 ? tracks[0].title : null, bytes, freedBytes: bytes, playlists: lists,
    albumsEmptied: emptiedAlbums(read.ids).length, householdListeners: 0, players: 0, backupDays: 30,
  });
});

route('DELETE', '/api/library/tracks', (request, response, { body }) => {
  const read = songIds(request, body);
  if (read.error) return refuse(response, read.status ?? 400, read.error);
  const albumsRemoved = emptiedAlbums(read.ids).map((album) => album.id);
  setCatalog(albums.filter((album) => !albumsRemoved.includes(album.id))
    .map((album) => ({ ...album, tracks: album.tracks.filter((track) => !read.ids.includes(track.id)) })));
  for (const playlist of playlists.values()) playlist.trackIds = playlist.trackIds.filter((track) => !read.ids.includes(track));
  sendJson(response, 200, { albumsRemoved });
});

// POST /__control/plans {releaseMbid: plan answer, ...}: the plans the plan endpoint answers.
addControl('POST', '/__control/plans', (request, response, json) => {
  for (const [release, plan] of Object.entries(json())) plans.set(release, plan);
  sendJson(response, 200, { ok: true });
});

addControl('POST', '/__control/find-candidates', (request, response, json) => {
  const { candidates = null, failures = 0 } = json();
  if (candidates !== null && !Array.isArray(candidates)) return refuse(response, 400, 'candidates is a list or null');
  findCandidates = candidates;
  findFailures = failures;
  sendJson(response, 200, { ok: true });
});
