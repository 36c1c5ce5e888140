// Players and card syncs: each account's players with their settings and chosen music, the sync
// plan built from the catalog, the recorded runs and the sync sets. Strict like the service: a
// request body holds exactly the members it may, each of its type.
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { albums, refuse, route, sendBytes, sendJson, tracksById, userRecord } from './service.mjs';
import { trackBytes } from './media.mjs';
import { artistIdOf } from './artists.mjs';
import { playlists } from './history_playlists.mjs';

// Default options per model; the page sends a model's own defaults when the user changes it.
const MODEL_DEFAULTS = {
  flac: { audio: 'device-safe', playlists: true },
  generic: { audio: 'mp3-320', playlists: true },
  android: { audio: 'original', playlists: true },
  rockbox: { audio: 'original', playlists: true },
  'sony-nw-e394': { audio: 'mp3-320', playlists: false },
};
const AUDIO = ['device-safe', 'original', 'mp3-320', 'aac-256'];
const PLAYLIST_FORMATS = ['root-m3u8', 'relative', 'root-absolute', 'music-m3u8'];
const AUTO_SYNC = ['off', 'ask', 'auto'];
const MUSIC = ['none', 'everything', 'favorites', 'choose', 'fit'];
const ITEM_KINDS = ['album', 'artist', 'playlist', 'track'];

const players = new Map(); // account email -> Map(id -> player)
const runs = new Map(); // player id -> [run]
let nextPlayer = 1;
let nextRun = 1;

const playersOf = (user) => {
  if (!players.has(user.email)) players.set(user.email, new Map());
  return players.get(user.email);
};

function readJson(request, body) {
  if ((request.headers['content-type'] ?? '').split(';')[0].trim() !== 'application/json') return { error: 'Send JSON' };
  try {
    const value = JSON.parse(body.toString('utf8'));
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return { error: 'Send a JSON object' };
    return { value };
  } catch {
    return { error: 'The body is not JSON' };
  }
}

// Checks that `value` holds only the allowed members, each passing its check; a refusal text or null.
function checkMembers(value, allowed, required = []) {
  for (const name of required) if (!(name in value)) return `Missing ${name}`;
  for (const [name, member] of Object.entries(value)) {
    const check = allowed[name];
    if (!check) return `Unknown member ${name}`;
    if (!check(member)) return `${name} is not valid`;
  }
  return null;
}

const isText = (max) => (value) => typeof value === 'string' && value.length <= max;
const oneOf = (list) => (value) => list.includes(value);
const isBool = (value) => typeof value === 'boolean';
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const isProblems = (value) => Array.isArray(value) && value.every((item) =>
  item && typeof item === 'object' && typeof item.path === 'string' && typeof item.message === 'string' &&
  (item.reason === undefined || typeof item.reason === 'string') &&
  Object.keys(item).every((key) => ['path', 'message', 'reason'].includes(key)));

function newPlayer(name, model) {
  const defaults = MODEL_DEFAULTS[model] ?? { audio: 'device-safe', playlists: true };
  return {
    id: `ply${nextPlayer++}`,
    name,
    model,
    image: 'model',
    photoVersion: null,
    options: { audio: defaults.audio, covers: true, playlists: defaults.playlists, playlistFormat: 'relative', musicFolder: 'Music' },
    autoSync: 'ask',
    music: 'none',
    favorites: false,
    items: [],
    setIds: [],
    cardId: randomBytes(8).toString('hex'),
    lastRun: null,
    createdAt: new Date().toISOString(),
  };
}

// The player named by the path, or a 404 answered.
function playerAt(response, user, match) {
  const player = playersOf(user).get(decodeURIComponent(match[1]));
  if (!player) refuse(response, 404, 'No such player');
  return player ?? null;
}

route('GET', '/api/sync/players', (request, response, { user }) =>
  sendJson(response, 200, { players: [...playersOf(user).values()] }));

route('POST', '/api/sync/players', (request, response, { user, body }) => {
  const { value, error } = readJson(request, body);
  if (error) return refuse(response, 400, error);
  const refusal = checkMembers(value, { name: (v) => typeof v === 'string' && v.trim() !== '' && v.length <= 60, model: (v) => typeof v === 'string' && /^[a-z0-9-]+$/.test(v) }, ['name', 'model']);
  if (refusal) return refuse(response, 400, refusal);
  const player = newPlayer(value.name, value.model);
  playersOf(user).set(player.id, player);
  sendJson(response, 200, player);
});

const OPTION_CHECKS = {
  audio: oneOf(AUDIO), covers: isBool, playlists: isBool, playlistFormat: oneOf(PLAYLIST_FORMATS), musicFolder: isText(60),
};
const PLAYER_CHECKS = {
  name: (v) => typeof v === 'string' && v.trim() !== '' && v.length <= 60,
  model: (v) => typeof v === 'string' && /^[a-z0-9-]+$/.test(v),
  image: oneOf(['model', 'photo']),
  options: (v) => v !== null && typeof v === 'object' && !Array.isArray(v) && checkMembers(v, OPTION_CHECKS) === null,
  autoSync: oneOf(AUTO_SYNC),
  music: oneOf(MUSIC),
  favorites: isBool,
};

route('PATCH', /^\/api\/sync\/players\/([^/]+)$/, (request, response, { user, body, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  const { value, error } = readJson(request, body);
  if (error) return refuse(response, 400, error);
  const refusal = checkMembers(value, PLAYER_CHECKS);
  if (refusal) return refuse(response, 400, refusal);
  const { options, ...rest } = value;
  Object.assign(player, rest);
  if (options) Object.assign(player.options, options);
  sendJson(response, 200, player);
});

route('DELETE', /^\/api\/sync\/players\/([^/]+)$/, (request, response, { user, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  playersOf(user).delete(player.id);
  runs.delete(player.id);
  sendJson(response, 200, { ok: true });
});

// ---- The player's photo ----------------------------------------------------------------------------

const PHOTO_TYPES = ['image/jpeg', 'image/png', 'image/webp'];
const photos = new Map(); // player id -> {type, bytes}

route('PUT', /^\/api\/sync\/players\/([^/]+)\/photo$/, (request, response, { user, body, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim();
  if (!PHOTO_TYPES.includes(type)) return refuse(response, 400, 'Send a JPEG, PNG or WebP image');
  if (body.length === 0 || body.length > 10 << 20) return refuse(response, 400, 'The photo must be under 10 MB');
  photos.set(player.id, { type, bytes: body });
  player.photoVersion = (player.photoVersion ?? 0) + 1;
  player.image = 'photo';
  sendJson(response, 200, player);
}, { logBytes: false });

route('DELETE', /^\/api\/sync\/players\/([^/]+)\/photo$/, (request, response, { user, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  photos.delete(player.id);
  player.photoVersion = null;
  player.image = 'model';
  sendJson(response, 200, player);
});

route('GET', /^\/api\/sync\/players\/([^/]+)\/photo$/, (request, response, { user, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  const photo = photos.get(player.id);
  if (!photo) return refuse(response, 404, 'No photo');
  sendBytes(response, 200, photo.bytes, photo.type, { 'Cache-Control': 'private, max-age=31536000' });
});

// ---- Chosen music --------------------------------------------------------------------------------

function itemRecord(kind, id) {
  if (kind === 'album') {
    const album = albums.find((candidate) => candidate.id === id);
    return album && { kind, id, name: album.name, detail: album.artist, art: { albumId: album.id, hasArt: !!album.hasArt, version: null } };
  }
  if (kind === 'artist') {
    const own = albums.filter((candidate) => artistIdOf(candidate) === id);
    return own.length > 0 && { kind, id, name: own[0].artist, detail: `${own.length} album${own.length === 1 ? '' : 's'}`, art: { albumId: own[0].id, hasArt: !!own[0].hasArt, version: null } };
  }
  if (kind === 'playlist') {
    const playlist = playlists.get(id);
    const first = playlist && albums.find((candidate) => candidate.tracks.some((track) => track.id === playlist.trackIds[0]));
    return playlist && { kind, id, name: playlist.name, detail: `${playlist.trackIds.length} song${playlist.trackIds.length === 1 ? '' : 's'}`, art: { albumId: first?.id ?? null, hasArt: !!first?.hasArt, version: null } };
  }
  if (kind === 'track') {
    const album = albums.find((candidate) => candidate.tracks.some((track) => track.id === id));
    const track = tracksById.get(id);
    return album && track && { kind, id, name: track.title, detail: `${album.artist} · ${album.name}`, art: { albumId: album.id, hasArt: !!album.hasArt, version: null } };
  }
  return null;
}

const isItems = (value) => Array.isArray(value) && value.every((item) =>
  item && typeof item === 'object' && oneOf(ITEM_KINDS)(item.kind) && typeof item.id === 'string' &&
  Object.keys(item).every((key) => key === 'kind' || key === 'id'));

route('POST', /^\/api\/sync\/players\/([^/]+)\/items$/, (request, response, { user, body, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  const { value, error } = readJson(request, body);
  if (error) return refuse(response, 400, error);
  const refusal = checkMembers(value, { items: isItems }, ['items']);
  if (refusal) return refuse(response, 400, refusal);
  for (const { kind, id } of value.items) {
    if (player.items.some((item) => item.kind === kind && item.id === id)) continue;
    const record = itemRecord(kind, id);
    if (!record) return refuse(response, 404, `No such ${kind}`);
    player.items.push(record);
  }
  if (player.music === 'none') player.music = 'choose';
  sendJson(response, 200, player);
});

route('POST', /^\/api\/sync\/players\/([^/]+)\/items\/remove$/, (request, response, { user, body, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  const { value, error } = readJson(request, body);
  if (error) return refuse(response, 400, error);
  const refusal = checkMembers(value, { items: isItems }, ['items']);
  if (refusal) return refuse(response, 400, refusal);
  player.items = player.items.filter((item) => !value.items.some((gone) => gone.kind === item.kind && gone.id === item.id));
  sendJson(response, 200, player);
});

// Songs already on a card become chosen music: whole albums when every track is there.
route('POST', /^\/api\/sync\/players\/([^/]+)\/items\/from-card$/, (request, response, { user, body, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  const { value, error } = readJson(request, body);
  if (error) return refuse(response, 400, error);
  const refusal = checkMembers(value, { trackIds: (v) => Array.isArray(v) && v.every((id) => typeof id === 'string') }, ['trackIds']);
  if (refusal) return refuse(response, 400, refusal);
  const ids = new Set(value.trackIds);
  for (const album of albums) {
    const there = album.tracks.filter((track) => ids.has(track.id));
    const add = there.length > 0 && there.length === album.tracks.length ? [['album', album.id]] : there.map((track) => ['track', track.id]);
    for (const [kind, id] of add) {
      if (!player.items.some((item) => item.kind === kind && item.id === id)) player.items.push(itemRecord(kind, id));
    }
  }
  player.music = 'choose';
  sendJson(response, 200, player);
});

// ---- The plan --------------------------------------------------------------------------------------

// A track given as a real audio file (`file`) is served with those bytes from its first plan on.
function fileOf(track) {
  if (!track.bytes && track.file) {
    track.bytes = readFileSync(track.file);
    track.size = track.bytes.length;
  }
  return track.bytes ?? trackBytes(track.id, 0, track.size - 1);
}
// Hashed once per file, or per generated track and size: a large catalog's plan stays quick.
const hashes = new WeakMap();
const generatedHashes = new Map();
function sha256Of(track) {
  if (!track.bytes && !track.file) {
    const key = `${track.id}:${track.size}`;
    if (!generatedHashes.has(key)) generatedHashes.set(key, createHash('sha256').update(fileOf(track)).digest('hex'));
    return generatedHashes.get(key);
  }
  const file = fileOf(track);
  if (!hashes.has(file)) hashes.set(file, createHash('sha256').update(file).digest('hex'));
  return hashes.get(file);
}
const sizeOf = (track) => (!track.bytes && !track.file ? track.size : fileOf(track).length);

// The playlists that go on the player: every one for everything, else the chosen ones.
function chosenPlaylists(player) {
  if (player.music === 'everything') return [...playlists.values()];
  if (player.music !== 'choose') return [];
  return player.items.filter((item) => item.kind === 'playlist').map((item) => playlists.get(item.id)).filter(Boolean);
}

function chosenAlbums(player) {
  if (player.music === 'everything' || player.music === 'fit') return albums.map((album) => ({ album, tracks: album.tracks }));
  if (player.music !== 'choose') return [];
  const inPlaylists = new Set(chosenPlaylists(player).flatMap((playlist) => playlist.trackIds));
  return albums.flatMap((album) => {
    const whole = player.items.some((item) => (item.kind === 'album' && item.id === album.id) || (item.kind === 'artist' && item.id === artistIdOf(album)));
    const tracks = whole ? album.tracks : album.tracks.filter((track) => inPlaylists.has(track.id) || player.items.some((item) => item.kind === 'track' && item.id === track.id));
    return tracks.length ? [{ album, tracks }] : [];
  });
}

// Music that keeps every sample, which a player set to smaller files gets converted.
const LOSSLESS = ['flac', 'wav', 'aiff', 'aif', 'alac'];
// The conversion a track gets on a player: null to copy it as it is, else the stream's quality and
// format and the file's extension on the card.
function conversionOf(track, audio) {
  if (!LOSSLESS.includes(track.suffix)) return null;
  if (audio === 'mp3-320') return { variant: 'mp3-320', quality: '320', format: 'mp3', suffix: 'mp3' };
  if (audio === 'aac-256') return { variant: 'aac-256', quality: '256', format: 'aac', suffix: 'aac' };
  return null;
}

// A playlist's file on the card in the player's layout: its path and the line naming each track.
function playlistFile(name, folder, format) {
  const prefix = folder === '' ? '' : `${folder}/`;
  switch (format) {
    case 'root-m3u8': return { path: `${name}.m3u8`, line: (path) => path };
    case 'root-absolute': return { path: `Playlists/${name}.m3u`, line: (path) => `/${path}` };
    case 'music-m3u8': return { path: `${prefix}${name}.m3u8`, line: (path) => path.slice(prefix.length) };
    default: return { path: `Playlists/${name}.m3u`, line: (path) => `../${path}` };
  }
}

export function syncPlan(user, player) {
  const folder = player.options.musicFolder;
  const prefix = folder === '' ? '' : `${folder}/`;
  const chosen = chosenAlbums(player);
  const tracks = chosen.flatMap(({ album, tracks: list }) => list.map((track) => {
    const size = sizeOf(track);
    const conversion = conversionOf(track, player.options.audio);
    return {
      trackId: track.id,
      albumId: album.id,
      // Titles go in raw: a name the card can't hold is the page's to leave out.
      path: `${prefix}${album.artist}/${album.name}/${String(track.trackNo ?? 1).padStart(2, '0')} ${track.title}.${conversion?.suffix ?? track.suffix}`,
      // A converted file's size is known only once it is made: the estimate of MP3 320.
      size: conversion ? Math.round((track.duration ?? 0) * 40000) + 65536 : size,
      exactSize: !conversion,
      streamUrl: conversion ? `/api/stream/${track.id}?quality=${conversion.quality}&format=${conversion.format}` : `/api/stream/${track.id}`,
      sha256: sha256Of(track),
      variant: conversion?.variant ?? 'original',
      tags: {
        title: track.title, artist: track.artist ?? album.artist, album: album.name, albumArtist: album.artist,
        trackNo: track.trackNo ?? null, discNo: track.discNo ?? 1, duration: track.duration ?? 0, originalSize: size, suffix: track.suffix,
      },
    };
  }));
  const covers = player.options.covers
    ? chosen.filter(({ album }) => album.hasArt).map(({ album }) => ({ albumId: album.id, path: `${prefix}${album.artist}/${album.name}/cover.jpg`, url: `/api/art/${album.id}`, version: '1' }))
    : [];
  const pathOf = new Map(tracks.map((track) => [track.trackId, track.path]));
  const lists = player.options.playlists
    ? chosenPlaylists(player).map((playlist) => {
      const file = playlistFile(playlist.name, folder, player.options.playlistFormat);
      const content = `#EXTM3U\n${playlist.trackIds.filter((id) => pathOf.has(id)).map((id) => file.line(pathOf.get(id))).join('\n')}\n`;
      return { playlistId: playlist.id, path: file.path, content, version: createHash('sha256').update(content).digest('hex').slice(0, 12) };
    })
    : [];
  const plan = {
    account: userRecord(user).id,
    musicFolder: folder,
    audio: player.options.audio,
    tracks,
    covers,
    playlists: lists,
    skipped: [],
    totals: {
      tracks: tracks.length, albums: chosen.length, bytes: tracks.reduce((sum, track) => sum + track.size, 0),
      converted: tracks.filter((track) => !track.exactSize).length, covers: covers.length, playlists: lists.length,
    },
  };
  if (player.music === 'fit') plan.fill = chosen.map(({ tracks: list }) => list.map((track) => track.id));
  return plan;
}

route('POST', /^\/api\/sync\/players\/([^/]+)\/plan$/, (request, response, { user, body, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  if (body.length !== 0 || request.headers['content-type'] !== undefined) return refuse(response, 400, 'The plan takes no body');
  sendJson(response, 200, syncPlan(user, player));
});

// ---- Runs --------------------------------------------------------------------------------------

const RUN_CHECKS = {
  startedAt: (v) => typeof v === 'string' && !Number.isNaN(Date.parse(v)),
  endedAt: (v) => typeof v === 'string' && !Number.isNaN(Date.parse(v)),
  trigger: oneOf(['manual', 'auto']),
  copied: isCount, replaced: isCount, removed: isCount, unchanged: isCount, bytes: isCount,
  skipped: isProblems, failed: isProblems,
  stopped: isBool,
  error: (v) => v === null || typeof v === 'string',
  errorCode: (v) => v === null || typeof v === 'string',
  needed: (v) => v === null || isCount(v),
};

route('GET', /^\/api\/sync\/players\/([^/]+)\/runs$/, (request, response, { user, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  sendJson(response, 200, { runs: [...(runs.get(player.id) ?? [])].reverse() });
});

route('POST', /^\/api\/sync\/players\/([^/]+)\/runs$/, (request, response, { user, body, match }) => {
  const player = playerAt(response, user, match);
  if (!player) return;
  const { value, error } = readJson(request, body);
  if (error) return refuse(response, 400, error);
  const refusal = checkMembers(value, RUN_CHECKS, Object.keys(RUN_CHECKS));
  if (refusal) return refuse(response, 400, refusal);
  const run = { id: `run${nextRun++}`, ...value, failedCount: value.failed.length, skippedCount: value.skipped.length };
  if (!runs.has(player.id)) runs.set(player.id, []);
  runs.get(player.id).push(run);
  player.lastRun = run;
  sendJson(response, 200, { run });
});

route('GET', '/api/sync/sets', (request, response) => sendJson(response, 200, { sets: [] }));
