// Edits of online albums and tracks, from the page's editors and from the desktop's repeated local
// edits: album and track tags, a new cover, release matches with their undo. Albums and tracks must
// be known (the catalog's or made by uploads); an album may answer under a new id after
// /__control/edits/rename. Every member of an edit is checked as the service checks it and a bad
// one is refused with 400 and code `invalid`; catalog albums really change, so a test can compare
// the catalog before and after.
//
//   PATCH /api/library/albums/ID     {name?, albumArtist?, year?, genre?, tracks?, tags?}: the album
//                                    detail {album, tracks} (held albums: {album: {id}})
//   PATCH /api/library/tracks/ID     {title?, artist?, trackNo?, discNo?, tags?}: the track record
//   PUT   /api/library/albums/ID/art?embed=true   image bytes with an image/* type; {}
//   GET   /api/library/albums/ID/suggestions      the album's match state
//   POST  /api/library/albums/ID/match            exactly {releaseMbid}: {album: detail, match}
//   POST  /api/library/albums/ID/match/undo       puts back the tags from before the match
//   POST  /api/library/albums/ID/match/reject     the match state, suggestions dropped
//   POST  /api/library/albums/ID/match/search     exactly {query}: {candidates}
//   POST  /api/library/albums/ID/match/find       {candidates}
//   GET   /api/library/albums/ID/covers?q=        {query, covers: [{source, key, title, artist, year, thumb}]}
//   GET   /api/library/tag-values          {key: [values already used]} for the artist, album artist,
//                                          genre and text tags of the catalog, each sorted, no repeats
//   POST  /__control/edits/rename    {from, to}: edits of album `from` answer with id `to`
//   POST  /__control/releases        {releaseMbid: {title, artist, year, score?, forAlbum?, tracks:
//                                    [{title, trackNo, discNo?, durationSec?}]}}: releases that
//                                    matches and plans use
//   POST  /__control/match-states    {albumId: {status, suggestions, lookups?}}: match states to
//                                    answer (`lookups` false: the server's online lookups are off)
//   GET   /api/library/albums/needs-info   {albums: [{album, suggestions}]}: the albums whose state
//                                    is `suggested` with suggestions, in catalog order
//   GET   /api/library/albums/matched      {albums: [matched album]}: the albums a match changed,
//                                    newest first, with what the match changed
import {
  addControl, albumSummary, albums, isJsonRequest, jsonObject, refuse, route, sendJson, trackRecord, tracksById,
} from './service.mjs';
import { heldFiles } from './held_files.mjs';

const renamed = new Map();
export const releases = new Map(); // release id -> {title, artist, year, tracks}
const matchStates = new Map(); // album id -> {status, suggestions}
const beforeMatch = new Map(); // album id -> the album as it was before its last match

const catalogAlbum = (id) => albums.find((album) => album.id === id);

function knownAlbum(id) {
  if (catalogAlbum(id)) return true;
  for (const held of heldFiles.values()) if (held.albumId === id) return true;
  return false;
}

function knownTrack(id) {
  if (tracksById.has(id)) return true;
  for (const held of heldFiles.values()) if (held.trackId === id) return true;
  return false;
}

const albumIdOf = (match) => decodeURIComponent(match[1]);

export const albumDetail = (album) => ({
  album: {
    id: renamed.get(album.id) ?? album.id, name: album.name, artist: album.artist, year: album.year ?? null,
    genre: album.genre ?? null, hasArt: album.hasArt ?? false, trackCount: album.tracks.length,
  },
  tracks: album.tracks.map((track) => trackRecord(album, track)),
});

// ---- Checks: the limits of every member, as the service applies them ----------------------------

const SONG_TAGS = ['composer', 'conductor', 'comment', 'grouping', 'discSubtitle', 'artistSort'];
const ALBUM_TAGS = ['label', 'catalogNumber', 'releaseType', 'compilation', 'originalYear', 'albumSort', 'albumArtistSort'];
const RELEASE_TYPES = ['album', 'single', 'ep', 'compilation', 'live', 'soundtrack', 'broadcast', 'other'];

const isText = (value, most, least = 1) => typeof value === 'string' && value.trim().length >= least && value.trim().length <= most;
const isNumber = (value, least, most) => Number.isInteger(value) && value >= least && value <= most;

function checkTags(tags, keys, stored) {
  if (tags === null || typeof tags !== 'object' || Array.isArray(tags)) return 'tags must be an object';
  for (const [key, value] of Object.entries(tags)) {
    if (!keys.includes(key)) return `${key} isn't one of the tags here`;
    if (value === null) continue;
    if (key === 'compilation' && typeof value !== 'boolean') return 'compilation must be true or false';
    if (key === 'originalYear' && !isNumber(value, 1000, 9999)) return 'originalYear must be a year';
    if (key === 'releaseType' && !RELEASE_TYPES.includes(value) && !stored.includes(value)) return 'Unknown release type';
    if (!['compilation', 'originalYear'].includes(key) && !isText(value, 500, 0)) return `${key} must be text of at most 500 characters`;
  }
  return null;
}

function checkNumbers(value) {
  for (const key of ['trackNo', 'discNo']) {
    if (key in value && value[key] !== null && !isNumber(value[key], 1, 999)) return `${key} must be 1 to 999`;
  }
  return null;
}

function checkAlbumEdit(value, album) {
  const allowed = ['name', 'albumArtist', 'year', 'genre', 'tracks', 'tags'];
  for (const key of Object.keys(value)) if (!allowed.includes(key)) return `Unknown member ${key}`;
  if ('name' in value && !isText(value.name, 500)) return 'name must be 1 to 500 characters';
  if ('albumArtist' in value && !isText(value.albumArtist, 500)) return 'albumArtist must be 1 to 500 characters';
  if ('year' in value && value.year !== null && !isNumber(value.year, 1000, 9999)) return 'year must be 1000 to 9999';
  if ('genre' in value && value.genre !== null && !isText(value.genre, 100, 0)) return 'genre must be at most 100 characters';
  if ('tracks' in value) {
    if (!Array.isArray(value.tracks)) return 'tracks must be a list';
    for (const entry of value.tracks) {
      if (entry === null || typeof entry !== 'object' || typeof entry.id !== 'string') return 'Each track needs an id';
      if (album && !album.tracks.some((track) => track.id === entry.id)) return 'A track is not on this album';
      // The desktop's repeated local edits carry titles, artists and song tags per track too.
      for (const key of Object.keys(entry)) {
        if (!['id', 'trackNo', 'discNo', 'title', 'artist', 'tags'].includes(key)) return `Unknown track member ${key}`;
      }
      const wrong = checkNumbers(entry) ?? (('title' in entry && !isText(entry.title, 500)) ? 'title must be 1 to 500 characters' : null);
      if (wrong) return wrong;
    }
  }
  if ('tags' in value) return checkTags(value.tags, ALBUM_TAGS, storedValues(album, 'releaseType'));
  return null;
}

function checkTrackEdit(value, track) {
  const allowed = ['title', 'artist', 'trackNo', 'discNo', 'tags'];
  for (const key of Object.keys(value)) if (!allowed.includes(key)) return `Unknown member ${key}`;
  if ('title' in value && !isText(value.title, 500)) return 'title must be 1 to 500 characters';
  if ('artist' in value && !isText(value.artist, 500)) return 'artist must be 1 to 500 characters';
  return checkNumbers(value) ?? ('tags' in value ? checkTags(value.tags, SONG_TAGS, []) : null);
}

function storedValues(album, key) {
  return (album?.tracks ?? []).map((track) => track.extra?.[key]).filter((value) => value !== undefined && value !== null);
}

const invalid = (response, error) => sendJson(response, 400, { error, code: 'invalid' });

function withTags(track, tags) {
  if (!tags) return track;
  const extra = { ...(track.extra ?? {}) };
  for (const [key, value] of Object.entries(tags)) {
    if (value === null) delete extra[key];
    else extra[key] = typeof value === 'string' ? value.trim() : value;
  }
  return { ...track, extra };
}

function updateTrack(album, id, change) {
  album.tracks = album.tracks.map((track) => {
    if (track.id !== id) return track;
    const next = withTags({ ...track }, change.tags);
    for (const key of ['trackNo', 'discNo']) if (key in change) next[key] = change[key];
    for (const key of ['title', 'artist']) if (key in change) next[key] = change[key].trim();
    tracksById.set(id, next);
    return next;
  });
}

// ---- Routes ----------------------------------------------------------------------------------

route('PATCH', /^\/api\/library\/albums\/([^/]+)$/, (request, response, { match, body }) => {
  const id = albumIdOf(match);
  if (!knownAlbum(id)) return refuse(response, 404, 'No such album');
  const read = jsonObject(request, body, {});
  if (read.error) return refuse(response, 400, read.error);
  const album = catalogAlbum(id);
  const wrong = checkAlbumEdit(read.value, album);
  if (wrong) return invalid(response, wrong);
  if (!album) return sendJson(response, 200, { album: { id: renamed.get(id) ?? id } });
  const edit = read.value;
  if ('name' in edit) album.name = edit.name.trim();
  if ('albumArtist' in edit) album.artist = edit.albumArtist.trim();
  if ('year' in edit) album.year = edit.year;
  if ('genre' in edit) album.genre = edit.genre === null ? null : edit.genre.trim();
  for (const entry of edit.tracks ?? []) updateTrack(album, entry.id, entry);
  if (edit.tags) for (const track of album.tracks) updateTrack(album, track.id, { tags: edit.tags });
  sendJson(response, 200, albumDetail(album));
});

route('PATCH', /^\/api\/library\/tracks\/([^/]+)$/, (request, response, { match, body }) => {
  const id = decodeURIComponent(match[1]);
  if (!knownTrack(id)) return refuse(response, 404, 'No such track');
  const read = jsonObject(request, body, {});
  if (read.error) return refuse(response, 400, read.error);
  const wrong = checkTrackEdit(read.value);
  if (wrong) return invalid(response, wrong);
  const album = albums.find((candidate) => candidate.tracks.some((track) => track.id === id));
  if (!album) return sendJson(response, 200, { id });
  updateTrack(album, id, read.value);
  sendJson(response, 200, trackRecord(album, album.tracks.find((track) => track.id === id)));
});

route('PUT', /^\/api\/library\/albums\/([^/]+)\/art$/, (request, response, { match, query, body }) => {
  if (!knownAlbum(albumIdOf(match))) return refuse(response, 404, 'No such album');
  if (new URLSearchParams(query ?? '').get('embed') !== 'true') return refuse(response, 400, 'Say embed=true');
  if (!(request.headers['content-type'] ?? '').startsWith('image/') || body.length === 0) return refuse(response, 415, 'Send a picture');
  sendJson(response, 200, {});
});

function matchState(album) {
  const scripted = matchStates.get(album.id) ?? {};
  const applied = album.applied ?? null;
  return {
    albumId: album.id, releaseMbid: applied?.releaseMbid ?? null, title: applied?.title ?? null,
    status: applied ? 'confirmed' : scripted.status ?? 'none', checkedAt: null,
    suggestions: applied ? [] : scripted.suggestions ?? [], applied, lookups: scripted.lookups ?? true,
  };
}

route('GET', /^\/api\/library\/albums\/([^/]+)\/suggestions$/, (request, response, { match }) => {
  const album = catalogAlbum(albumIdOf(match));
  if (!album) return refuse(response, 404, 'No such album');
  sendJson(response, 200, matchState(album));
});

// A release's tags written over the album: titles by position, numbers from the release.
function applyRelease(album, release) {
  const ordered = [...album.tracks].sort((a, b) => (a.discNo ?? 1) - (b.discNo ?? 1) || (a.trackNo ?? 0) - (b.trackNo ?? 0));
  album.name = release.title;
  album.artist = release.artist ?? album.artist;
  if (release.year) album.year = release.year;
  ordered.forEach((track, index) => {
    const from = release.tracks[index];
    if (!from) return;
    updateTrack(album, track.id, { title: from.title, trackNo: from.trackNo, discNo: from.discNo ?? 1 });
  });
}

route('POST', /^\/api\/library\/albums\/([^/]+)\/match$/, (request, response, { match, body }) => {
  const id = albumIdOf(match);
  if (!knownAlbum(id)) return refuse(response, 404, 'No such album');
  if (!isJsonRequest(request)) return refuse(response, 400, 'Send JSON');
  const read = jsonObject(request, body, { releaseMbid: { type: 'string' } }, { exact: true });
  if (read.error) return refuse(response, 400, read.error);
  const album = catalogAlbum(id);
  if (!album) return sendJson(response, 200, { album: { album: { id: renamed.get(id) ?? id } } });
  const release = releases.get(read.value.releaseMbid);
  if (!release) return sendJson(response, 404, { error: 'No such release', code: 'bad_mbid' });
  beforeMatch.set(album.id, structuredClone({ name: album.name, artist: album.artist, year: album.year, tracks: album.tracks }));
  applyRelease(album, release);
  album.applied = { releaseMbid: read.value.releaseMbid, title: release.title, appliedAt: new Date().toISOString(), mode: 'manual', canUndo: true };
  sendJson(response, 200, { album: albumDetail(album), match: matchState(album) });
});

route('POST', /^\/api\/library\/albums\/([^/]+)\/match\/undo$/, (request, response, { match }) => {
  const album = catalogAlbum(albumIdOf(match));
  if (!album) return refuse(response, 404, 'No such album');
  const before = beforeMatch.get(album.id);
  if (!before) return sendJson(response, 409, { error: 'Nothing to restore', code: 'undo_unavailable' });
  Object.assign(album, before, { applied: null });
  for (const track of album.tracks) tracksById.set(track.id, track);
  beforeMatch.delete(album.id);
  sendJson(response, 200, { album: albumDetail(album), match: matchState(album) });
});

route('POST', /^\/api\/library\/albums\/([^/]+)\/match\/reject$/, (request, response, { match }) => {
  const album = catalogAlbum(albumIdOf(match));
  if (!album) return refuse(response, 404, 'No such album');
  matchStates.set(album.id, { status: 'rejected', suggestions: [] });
  sendJson(response, 200, matchState(album));
});

const candidate = ([releaseMbid, release]) => ({
  releaseMbid, releaseGroupMbid: null, title: release.title, artist: release.artist ?? null, year: release.year ?? null,
  trackCount: release.tracks.length, discCount: 1, hasCover: false, score: release.score ?? null,
  tracks: release.tracks.map((track, index) => ({
    disc: track.discNo ?? 1, number: track.trackNo ?? index + 1, title: track.title, artist: release.artist ?? null,
    durationSec: track.durationSec ?? null,
  })),
});

route('POST', /^\/api\/library\/albums\/([^/]+)\/match\/search$/, (request, response, { match, body }) => {
  if (!catalogAlbum(albumIdOf(match))) return refuse(response, 404, 'No such album');
  const read = jsonObject(request, body, { query: { type: 'string' } }, { exact: true });
  if (read.error) return refuse(response, 400, read.error);
  const words = read.value.query.toLowerCase();
  sendJson(response, 200, { candidates: [...releases].filter(([, release]) => release.title.toLowerCase().includes(words)).map(candidate) });
});

// A release given `forAlbum` is found only for that album; the others for every album.
route('POST', /^\/api\/library\/albums\/([^/]+)\/match\/find$/, (request, response, { match }) => {
  const id = albumIdOf(match);
  if (!catalogAlbum(id)) return refuse(response, 404, 'No such album');
  sendJson(response, 200, { candidates: [...releases].filter(([, release]) => !release.forAlbum || release.forAlbum === id).map(candidate) });
});

// The values already used in the catalog, one list per field the editors suggest from.
const TEXT_TAGS = [...SONG_TAGS, ...ALBUM_TAGS].filter((key) => !['releaseType', 'compilation', 'originalYear'].includes(key));

route('GET', '/api/library/tag-values', (request, response) => {
  const used = { artist: new Set(), albumArtist: new Set(), genre: new Set() };
  for (const key of TEXT_TAGS) used[key] = new Set();
  const add = (key, value) => { if (typeof value === 'string' && value.trim() !== '') used[key].add(value); };
  for (const album of albums) {
    add('albumArtist', album.artist);
    add('genre', album.genre);
    for (const track of album.tracks) {
      add('artist', track.artist ?? album.artist);
      for (const key of TEXT_TAGS) add(key, track.extra?.[key]);
    }
  }
  sendJson(response, 200, Object.fromEntries(Object.entries(used).map(([key, values]) => [key, [...values].sort()])));
});

// The cover search for an album: two options whose pictures /api/cover-options/full serves.
route('GET', /^\/api\/library\/albums\/([^/]+)\/covers$/, (request, response, { match, query }) => {
  const album = catalogAlbum(albumIdOf(match));
  if (!album) return refuse(response, 404, 'No such album');
  const words = new URLSearchParams(query ?? '').get('q') ?? `${album.artist} ${album.name}`;
  const option = (source, key) => ({
    source, key, title: album.name, artist: album.artist, year: album.year ?? null,
    thumb: `/api/cover-options/full?source=${source}&key=${encodeURIComponent(key)}`,
  });
  sendJson(response, 200, { query: words, covers: [option('apple', `${album.id}-a`), option('musicbrainz', `${album.id}-m`)] });
});

addControl('POST', '/__control/edits/rename', (request, response, json) => {
  const { from, to } = json();
  renamed.set(from, to);
  sendJson(response, 200, { ok: true });
});

addControl('POST', '/__control/releases', (request, response, json) => {
  for (const [id, release] of Object.entries(json())) {
    if (!release?.title || !Array.isArray(release.tracks)) return refuse(response, 400, 'A release needs a title and tracks');
    releases.set(id, release);
  }
  sendJson(response, 200, { ok: true });
});

addControl('POST', '/__control/match-states', (request, response, json) => {
  for (const [id, state] of Object.entries(json())) matchStates.set(id, state);
  sendJson(response, 200, { ok: true });
});

route('GET', '/api/library/albums/needs-info', (request, response) => {
  const waiting = albums.map((album) => ({ album, state: matchState(album) }))
    .filter(({ state }) => state.status === 'suggested' && state.suggestions.length > 0);
  sendJson(response, 200, { albums: waiting.map(({ album, state }) => ({ album: albumSummary(album), suggestions: state.suggestions })) });
});

const songFacts = (track) => ({ title: track.title, artist: track.artist ?? null, trackNo: track.trackNo ?? null, discNo: track.discNo ?? null });

route('GET', '/api/library/albums/matched', (request, response) => {
  const matched = albums.filter((album) => album.applied).sort((a, b) => b.applied.appliedAt.localeCompare(a.applied.appliedAt));
  sendJson(response, 200, {
    albums: matched.map((album) => {
      const before = beforeMatch.get(album.id);
      const songs = (before?.tracks ?? []).map((old) => {
        const now = album.tracks.find((track) => track.id === old.id) ?? old;
        return { trackId: old.id, before: songFacts(old), after: songFacts(now) };
      }).filter((song) => JSON.stringify(song.before) !== JSON.stringify(song.after));
      const count = (key) => songs.filter((song) => song.before[key] !== song.after[key]).length;
      return {
        album: albumSummary(album), releaseMbid: album.applied.releaseMbid, releaseTitle: album.applied.title,
        mode: album.applied.mode, appliedAt: album.applied.appliedAt, coverAdded: false,
        before: before ? { name: before.name, artist: before.artist, year: before.year ?? null } : null,
        after: { name: album.name, artist: album.artist, year: album.year ?? null },
        changed: { titles: count('title'), artists: count('artist'), trackNumbers: count('trackNo'), discNumbers: count('discNo') },
        songs,
      };
    }),
  });
});
