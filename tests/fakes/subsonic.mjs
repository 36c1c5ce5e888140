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
// Control endpoints besides the shared ones (tests/fakes/own_fake.mjs):
//   POST /__control/users    adds or replaces a user {username, password}
//   POST /__control/error    the next /rest/ calls answer this error {code, message?} (null: none)
import { createHash } from 'node:crypto';
import { createFake, sendJson, sendMedia } from './own_fake.mjs';

const VERSION = '1.16.1';
const users = new Map([['ada', 'correct horse']]);
let scriptedError = null;
const MEDIA = { s1: 8388608 };

const fake = createFake({ onReset: () => { scriptedError = null; } });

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
