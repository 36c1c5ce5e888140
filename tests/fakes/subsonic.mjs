// A fake Subsonic-compatible server, on 127.0.0.1 with a port of its own choosing.
//
//   node subsonic.mjs [--port N]
//
// Strict like a real server: every /rest/ call needs u, t, s, v, c and f=json, and t must be
// md5(password + s) of that user (a plain password "p" is refused, as servers that want token
// sign-in do); errors come as {"subsonic-response": {status: "failed", error: {code, message}}}
// with HTTP status 200 (code 10 missing parameter, 40 wrong credentials). Anything outside /rest/
// is a 404 HTML page.
//
// Endpoints:
//   GET /rest/ping.view                      {"subsonic-response": {status: "ok", version}}
//   GET /rest/getAlbumList2.view             one album of the user
//   GET /rest/stream.view, /rest/download.view   ?id=s1: 8 MiB of audio, one byte range (206)
//   GET /rest/getPlaylists.view              the user's playlists
//   GET /rest/getPlaylist.view               ?id: one playlist with its entries (70 when unknown)
//   GET /rest/createPlaylist.view            ?name (a new one) or ?playlistId (replaces its songs),
//                                            songId repeated; answers the playlist as 1.14 does
// Control endpoints besides the shared ones (tests/fakes/own_fake.mjs):
//   POST /__control/users    adds or replaces a user {username, password}
//   POST /__control/error    the next /rest/ calls answer this error {code, message?} (null: none)
import { createHash } from 'node:crypto';
import { createFake, sendJson, sendMedia } from './own_fake.mjs';

const VERSION = '1.16.1';
const users = new Map([['ada', 'correct horse']]);
let scriptedError = null;
const MEDIA = { s1: 8388608 };
const SONGS = { s1: { id: 's1', title: 'Dawn', album: 'First Light', albumId: 'al1', artist: 'Ada Band', track: 1, duration: 240, suffix: 'mp3' } };
// Playlists by id: {id, name, owner, created, changed, songIds}.
let playlists = new Map();
let nextPlaylist = 1;

const fake = createFake({ onReset: () => { scriptedError = null; playlists = new Map(); nextPlaylist = 1; } });

function answer(response, members) {
  sendJson(response, 200, { 'subsonic-response': { status: 'ok', version: VERSION, ...members } });
}
function failed(response, code, message) {
  const error = message === undefined ? { code } : { code, message };
  sendJson(response, 200, { 'subsonic-response': { status: 'failed', version: VERSION, error } });
}

// The user the token names, or the refusal already sent.
function authenticate(query, response) {
  const params = new URLSearchParams(query ?? '');
  if (params.has('p')) return failed(response, 41, 'Token authentication is required.');
  for (const name of ['u', 't', 's', 'v', 'c', 'f']) {
    if (!params.get(name)) return failed(response, 10, `Required parameter is missing: ${name}`);
  }
  if (params.get('f') !== 'json') return failed(response, 0, 'This fake only speaks JSON.');
  if (scriptedError) return failed(response, scriptedError.code, scriptedError.message);
  const password = users.get(params.get('u'));
  const expected = password === undefined ? null : createHash('md5').update(password + params.get('s')).digest('hex');
  if (params.get('t') !== expected) return failed(response, 40, 'Wrong username or password');
  return params;
}

function restRoute(name, handler) {
  fake.route('GET', `/rest/${name}`, (request, response, context) => {
    const params = authenticate(context.query, response);
    if (params) handler(request, response, params);
  });
}

restRoute('ping.view', (request, response) => answer(response, {}));
restRoute('getAlbumList2.view', (request, response, params) => answer(response, {
  albumList2: { album: [{ id: 'al1', name: 'First Light', artist: 'Ada Band', songCount: 1, owner: params.get('u') }] },
}));
for (const name of ['stream.view', 'download.view']) {
  restRoute(name, (request, response, params) => {
    const size = MEDIA[params.get('id')];
    if (size === undefined) return failed(response, 70, 'Song not found');
    sendMedia(request, response, params.get('id'), size, 'audio/mpeg');
  });
}

function playlistRecord(playlist, withEntries) {
  const entries = playlist.songIds.map((id) => SONGS[id]);
  const record = {
    id: playlist.id, name: playlist.name, owner: playlist.owner, public: false, songCount: entries.length,
    duration: entries.reduce((sum, song) => sum + song.duration, 0), created: playlist.created, changed: playlist.changed,
  };
  return withEntries ? { ...record, entry: entries } : record;
}

restRoute('getPlaylists.view', (request, response, params) => answer(response, {
  playlists: { playlist: [...playlists.values()].filter((p) => p.owner === params.get('u')).map((p) => playlistRecord(p, false)) },
}));
restRoute('getPlaylist.view', (request, response, params) => {
  if (!params.get('id')) return failed(response, 10, 'Required parameter is missing: id');
  const playlist = playlists.get(params.get('id'));
  if (!playlist || playlist.owner !== params.get('u')) return failed(response, 70, 'Playlist not found');
  answer(response, { playlist: playlistRecord(playlist, true) });
});
restRoute('createPlaylist.view', (request, response, params) => {
  const songIds = params.getAll('songId');
  if (songIds.some((id) => !SONGS[id])) return failed(response, 70, 'Song not found');
  const now = new Date().toISOString();
  let playlist;
  if (params.get('playlistId')) {
    playlist = playlists.get(params.get('playlistId'));
    if (!playlist || playlist.owner !== params.get('u')) return failed(response, 70, 'Playlist not found');
    Object.assign(playlist, { songIds, changed: now });
  } else {
    if (!params.get('name')) return failed(response, 10, 'Required parameter is missing: name');
    playlist = { id: `pl${nextPlaylist++}`, name: params.get('name'), owner: params.get('u'), created: now, changed: now, songIds };
    playlists.set(playlist.id, playlist);
  }
  answer(response, { playlist: playlistRecord(playlist, true) });
});

fake.control('POST', '/__control/users', (request, response, { body }) => {
  const { username, password } = JSON.parse(body.toString('utf8'));
  users.set(username, password);
  sendJson(response, 200, { ok: true });
});
fake.control('POST', '/__control/error', (request, response, { body }) => {
  scriptedError = JSON.parse(body.toString('utf8'));
  sendJson(response, 200, { ok: true });
});

fake.listen();
