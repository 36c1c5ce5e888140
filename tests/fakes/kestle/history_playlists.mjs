// Listening history by day, and playlists: lists of catalog tracks and smart playlists whose songs
// come from their rules, with their details, pictures and deletion.
import {
  addControl, albumSummary, albums, catalogTrack, header, jsonObject, refuse, route, sendBytes, sendJson,
} from './service.mjs';

// Listening history by day, newest first, from the dates in the catalog albums' `playedOn`; each
// date a play. `tz` is required, as the page always sends it; `before` keeps days before that date.
route('GET', '/api/history', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  if (!params.get('tz')) return refuse(response, 400, 'Say which time zone');
  const days = params.has('days') ? Number(params.get('days')) : 7;
  if (!Number.isInteger(days) || days < 1 || days > 100) return refuse(response, 400, 'days must be 1 to 100');
  const before = params.get('before');
  const byDate = new Map();
  for (const album of albums) {
    for (const date of album.playedOn ?? []) {
      if (before !== null && date >= before) continue;
      const day = byDate.get(date) ?? new Map();
      day.set(album.id, (day.get(album.id) ?? 0) + 1);
      byDate.set(date, day);
    }
  }
  const dates = [...byDate.keys()].sort().reverse();
  const shown = dates.slice(0, days).map((date) => ({
    date,
    albums: [...byDate.get(date)].map(([id, plays]) => ({ album: albumSummary(albums.find((a) => a.id === id)), plays })),
  }));
  sendJson(response, 200, { days: shown, next: dates.length > days ? shown[shown.length - 1].date : null });
});

export const playlists = new Map(); // id -> {id, name, trackIds, rules?, comment?, picture?}

// ---- Smart playlists ---------------------------------------------------------------------------

// Text and number fields the catalog records; other fields (plays, dates, stars, formats) are not
// kept here, so a condition on them holds for every song.
const TEXT_FIELDS = { artist: 'artist', album: 'album', title: 'title', genre: 'genre' };

function conditionHolds({ field, op, value }, song) {
  if (field in TEXT_FIELDS) {
    const have = String(song[TEXT_FIELDS[field]] ?? '').toLowerCase();
    const want = String(value).toLowerCase();
    return { contains: have.includes(want), notContains: !have.includes(want), is: have === want, isNot: have !== want }[op];
  }
  if (field === 'year') {
    const year = Number(song.year);
    return { is: year === value, isNot: year !== value, gt: year > value, lt: year < value }[op];
  }
  return true;
}

// The rules' shape as the service checks it; the message of the first fault, or null.
function rulesFault(rules) {
  if (rules === null || typeof rules !== 'object' || Array.isArray(rules)) return 'Rules are missing';
  if (rules.match !== undefined && rules.match !== 'all' && rules.match !== 'any') return 'Match all or any';
  if (!Array.isArray(rules.conditions)) return 'Rules must be a list';
  if (rules.conditions.length > 20) return 'At most 20 rules';
  if (!rules.conditions.every((c) => c && typeof c.field === 'string' && typeof c.op === 'string' && 'value' in c)) return 'A rule is empty';
  if (rules.limit != null && (!['songs', 'minutes'].includes(rules.limit.by) || !Number.isInteger(rules.limit.value))) return 'Limit by songs or minutes';
  return null;
}

// The catalog songs the rules hold now, in catalog order, cut at the limit: what both the preview
// and the saved playlist answer, so the two never disagree.
function smartTrackIds(rules) {
  const songs = albums.flatMap((album) => album.tracks.map((track) => ({
    ...catalogTrack(track.id), genre: track.genre ?? album.genre, year: track.year ?? album.year,
  })));
  const test = rules.match === 'any' ? 'some' : 'every';
  let held = songs.filter((song) => rules.conditions.length === 0 || rules.conditions[test]((c) => conditionHolds(c, song)));
  if (rules.limit?.by === 'songs') held = held.slice(0, rules.limit.value);
  if (rules.limit?.by === 'minutes') {
    let seconds = 0;
    held = held.filter((song) => (seconds += song.duration ?? 0) <= rules.limit.value * 60);
  }
  return held.map((song) => song.id);
}

/** The songs a playlist holds: a smart one's from its rules at the time of asking. */
export const heldTrackIds = (playlist) => (playlist.rules ? smartTrackIds(playlist.rules) : playlist.trackIds);

// A playlist as GET /api/playlists/ID answers it: its record as the list gives it, and its songs.
export const playlistDetail = (playlist) => ({ playlist: playlistRecord(playlist), tracks: heldTrackIds(playlist).map(catalogTrack) });

// {rules}: {songCount, duration, tracks (the first 20)}.
route('POST', '/api/playlists/preview', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, { rules: { type: 'object' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  const fault = rulesFault(value.rules);
  if (fault) return refuse(response, 400, fault);
  const tracks = smartTrackIds(value.rules).map(catalogTrack);
  const duration = tracks.reduce((sum, track) => sum + (track.duration ?? 0), 0);
  sendJson(response, 200, { songCount: tracks.length, duration, tracks: tracks.slice(0, 20) });
});

// A new playlist of catalog tracks {name, trackIds}, or a smart one {name, rules}; answers {playlist}.
route('POST', '/api/playlists', (request, response, { body }) => {
  const smart = jsonObject(request, body, { name: { type: 'string' }, rules: { type: 'object' } }, { exact: true });
  if (!smart.error) {
    const fault = rulesFault(smart.value.rules);
    if (fault) return refuse(response, 400, fault);
    const playlist = { id: newPlaylistId(), name: smart.value.name, rules: smart.value.rules, trackIds: [] };
    playlists.set(playlist.id, playlist);
    return sendJson(response, 200, { playlist: playlistDetail(playlist).playlist });
  }
  const { value, error } = jsonObject(request, body, { name: { type: 'string' }, trackIds: { type: 'object' } });
  if (error) return refuse(response, 400, error);
  if (!Array.isArray(value.trackIds) || !value.trackIds.every((id) => typeof id === 'string')) {
    return refuse(response, 400, 'trackIds must be a list of ids');
  }
  if (!value.trackIds.every((id) => catalogTrack(id))) return refuse(response, 400, 'No such track');
  const playlist = { id: newPlaylistId(), name: value.name, trackIds: value.trackIds };
  playlists.set(playlist.id, playlist);
  sendJson(response, 200, { playlist: { id: playlist.id, name: playlist.name, songCount: playlist.trackIds.length } });
});

// Ids are never reused, also after a playlist was deleted.
let playlistsMade = 0;
const newPlaylistId = () => `pl${++playlistsMade}`;

// {playlist, tracks}; a track may stand in a playlist more than once.
route('GET', /^\/api\/playlists\/([^/]+)$/, (request, response, { match }) => {
  const id = decodeURIComponent(match[1]);
  const playlist = playlists.get(id) ?? mixes.find((mix) => mix.id === id);
  if (!playlist) return refuse(response, 404, 'No such playlist');
  sendJson(response, 200, playlistDetail(playlist));
});

// The playlist list: the account's own playlists, then the made-for-you mixes the service built
// (`mix` "daily", "weekly", …; POST /__control/mixes {mixes: [{id, name, mix, comment?, trackIds}]}).
let mixes = [];
const playlistRecord = (playlist) => {
  const { id, name, mix, comment, rules, picture } = playlist;
  const trackIds = heldTrackIds(playlist);
  return {
    id, name, songCount: trackIds.length, comment: comment ?? null, owner: null, mix: mix ?? null, rules: rules ?? null,
    ...(picture ? { pictureVersion: picture.version } : {}),
    artAlbumId: trackIds.length > 0 ? catalogTrack(trackIds[0])?.albumId ?? null : null, artVersion: 0,
    artAlbums: distinctAlbums(trackIds),
  };
};
// The albums of a playlist's songs, each once, in the playlist's order: the covers its picture shows.
function distinctAlbums(trackIds) {
  const ids = [...new Set(trackIds.map((id) => catalogTrack(id)?.albumId).filter(Boolean))];
  return ids.map((id) => ({ id, version: 0 }));
}
route('GET', '/api/playlists', (request, response) => {
  sendJson(response, 200, { playlists: [...playlists.values(), ...mixes].map(playlistRecord) });
});
addControl('POST', '/__control/mixes', (request, response, json) => {
  const { mixes: list } = json();
  if (!Array.isArray(list) || !list.every((mix) => typeof mix.mix === 'string' && Array.isArray(mix.trackIds))) {
    return refuse(response, 400, 'Mixes need a mix kind and trackIds');
  }
  mixes = list;
  for (const mix of list) playlists.delete(mix.id);
  sendJson(response, 200, { ok: true });
});

// The account's own playlist named in the path, or a refusal already sent.
function ownPlaylist(response, match) {
  const playlist = playlists.get(decodeURIComponent(match[1]));
  if (!playlist) refuse(response, 404, 'No such playlist');
  return playlist ?? null;
}

// {name, comment} (comment null clears it) or, for a smart playlist, {name, rules}; answers {playlist}.
route('PATCH', /^\/api\/playlists\/([^/]+)$/, (request, response, { body, match }) => {
  const playlist = ownPlaylist(response, match);
  if (!playlist) return;
  const { value, error } = jsonObject(request, body, { name: { type: 'string' } });
  if (error) return refuse(response, 400, error);
  const members = Object.keys(value).filter((member) => member !== 'name');
  if (members.length !== 1 || !['comment', 'rules'].includes(members[0])) return refuse(response, 400, 'Send a name with a comment or with rules');
  if ('comment' in value && value.comment !== null && typeof value.comment !== 'string') return refuse(response, 400, 'comment must be a string or null');
  const name = value.name.trim();
  if (name === '' || name.length > 200) return refuse(response, 400, 'Name it (at most 200 characters)');
  if ('rules' in value) {
    if (!playlist.rules) return refuse(response, 400, 'This playlist has no rules.');
    const fault = rulesFault(value.rules);
    if (fault) return refuse(response, 400, fault);
    playlist.rules = value.rules;
  } else {
    if (typeof value.comment === 'string' && value.comment.length > 2000) return refuse(response, 400, 'The description is too long');
    playlist.comment = value.comment;
  }
  playlist.name = name;
  sendJson(response, 200, { playlist: playlistDetail(playlist).playlist });
});

route('DELETE', /^\/api\/playlists\/([^/]+)$/, (request, response, { match }) => {
  const playlist = ownPlaylist(response, match);
  if (!playlist) return;
  playlists.delete(playlist.id);
  sendJson(response, 200, { ok: true });
});

// The playlist's own picture: JPEG, PNG or WebP bytes; each change gives a new version.
const PICTURE_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
route('PUT', /^\/api\/playlists\/([^/]+)\/picture$/, (request, response, { body, match }) => {
  const playlist = ownPlaylist(response, match);
  if (!playlist) return;
  const type = (header(request, 'content-type') ?? '').split(';')[0].trim().toLowerCase();
  if (!PICTURE_TYPES.includes(type)) return refuse(response, 415, 'Pick a JPEG, PNG or WebP picture');
  if (body.length === 0) return refuse(response, 400, 'The picture is empty');
  playlist.picture = { bytes: body, type, version: (playlist.picture?.version ?? 0) + 1 };
  sendJson(response, 200, { playlist: playlistDetail(playlist).playlist });
});
route('DELETE', /^\/api\/playlists\/([^/]+)\/picture$/, (request, response, { match }) => {
  const playlist = ownPlaylist(response, match);
  if (!playlist) return;
  delete playlist.picture;
  sendJson(response, 200, { playlist: playlistDetail(playlist).playlist });
});
route('GET', /^\/api\/playlists\/([^/]+)\/picture$/, (request, response, { match }) => {
  const playlist = ownPlaylist(response, match);
  if (!playlist) return;
  if (!playlist.picture) return refuse(response, 404, 'This playlist has no picture');
  sendBytes(response, 200, playlist.picture.bytes, playlist.picture.type);
});
