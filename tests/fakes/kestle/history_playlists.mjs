// Listening history by day and playlists of catalog tracks.
import {
  addControl, albumSummary, albums, catalogTrack, jsonObject, refuse, route, sendJson,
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

export const playlists = new Map(); // id -> {id, name, trackIds}

// A playlist as GET /api/playlists/ID answers it.
export const playlistDetail = (playlist) => ({
  playlist: {
    id: playlist.id, name: playlist.name, songCount: playlist.trackIds.length,
    ...(playlist.rules ? { rules: playlist.rules } : {}), ...(playlist.mix ? { mix: playlist.mix, artAlbums: distinctAlbums(playlist.trackIds) } : {}),
  },
  tracks: playlist.trackIds.map(catalogTrack),
});

// The songs a smart playlist's rules would hold now: here every catalog song, up to the limit's
// count of songs. {rules}: {songCount, duration, tracks (the first 20)}.
route('POST', '/api/playlists/preview', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, { rules: { type: 'object' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (value.rules === null || !Array.isArray(value.rules.conditions)) return refuse(response, 400, 'Rules must be a list');
  let tracks = albums.flatMap((album) => album.tracks.map((track) => catalogTrack(track.id)));
  if (value.rules.limit?.by === 'songs') tracks = tracks.slice(0, value.rules.limit.value);
  const duration = tracks.reduce((sum, track) => sum + (track.duration ?? 0), 0);
  sendJson(response, 200, { songCount: tracks.length, duration, tracks: tracks.slice(0, 20) });
});

// A new playlist of catalog tracks {name, trackIds}, or a smart one {name, rules}; answers {playlist}.
route('POST', '/api/playlists', (request, response, { body }) => {
  const smart = jsonObject(request, body, { name: { type: 'string' }, rules: { type: 'object' } }, { exact: true });
  if (!smart.error) {
    const playlist = { id: `pl${playlists.size + 1}`, name: smart.value.name, rules: smart.value.rules, trackIds: [] };
    playlists.set(playlist.id, playlist);
    return sendJson(response, 200, { playlist: { id: playlist.id, name: playlist.name, songCount: 0, rules: playlist.rules } });
  }
  const { value, error } = jsonObject(request, body, { name: { type: 'string' }, trackIds: { type: 'object' } });
  if (error) return refuse(response, 400, error);
  if (!Array.isArray(value.trackIds) || !value.trackIds.every((id) => typeof id === 'string')) {
    return refuse(response, 400, 'trackIds must be a list of ids');
  }
  if (!value.trackIds.every((id) => catalogTrack(id))) return refuse(response, 400, 'No such track');
  const playlist = { id: `pl${playlists.size + 1}`, name: value.name, trackIds: value.trackIds };
  playlists.set(playlist.id, playlist);
  sendJson(response, 200, { playlist: { id: playlist.id, name: playlist.name, songCount: playlist.trackIds.length } });
});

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
const playlistRecord = ({ id, name, trackIds, mix, comment, rules }) => ({
  id, name, songCount: trackIds.length, comment: comment ?? null, owner: null, mix: mix ?? null, rules: rules ?? null,
  artAlbumId: trackIds.length > 0 ? catalogTrack(trackIds[0])?.albumId ?? null : null, artVersion: 0,
  artAlbums: distinctAlbums(trackIds),
});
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
