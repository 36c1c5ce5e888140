// A fake Jellyfin server, on 127.0.0.1 with a port of its own choosing.
//
//   node jellyfin.mjs [--port N]
//
// Strict like a real server: every call but the public system information needs the header
// `Authorization: MediaBrowser Client="…", Device="…", DeviceId="…", Version="…", Token="…"`
// (values percent-escaped and quoted) whose Token the server issued (401 otherwise); sign-in wants
// the four fields without a token and a JSON body {"Pw", "Username"} (user names compared without
// regard to case, the answer carrying the name as the server keeps it). Unknown paths answer a
// 404 HTML page; "/web/" is the server's web page (HTML).
//
// Endpoints:
//   GET  /System/Info/Public               {ProductName, ServerName, Version, Id, StartupWizardCompleted}
//   POST /Users/AuthenticateByName         200 {AccessToken, User: {Id, Name}, ServerId}; 401 wrong password
//   POST /Sessions/Logout                  forgets the token; 204
//   GET  /Items                            the user's items
//   GET  /Audio/ID/stream, /Items/ID/Download   8 MiB of audio (id j1), one byte range (206)
// Control endpoints besides the shared ones (tests/fakes/own_fake.mjs):
//   POST /__control/product   the public information's ProductName (e.g. "Emby Server") {name}
//   GET  /__control/tokens    the tokens in force: [{token, deviceId, user}]
import { randomBytes } from 'node:crypto';
import { createFake, sendBytes, sendJson, sendMedia } from './own_fake.mjs';

const SERVER_ID = 'f00dfeedf00dfeedf00dfeedf00dfeed';
const users = [{ id: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', name: 'Ada', password: 'correct horse' }];
const tokens = new Map(); // token -> {deviceId, user}
let productName = 'Jellyfin Server';
const MEDIA = { j1: 8388608 };

const fake = createFake({ onReset: () => { productName = 'Jellyfin Server'; } });

// The fields of a MediaBrowser authorization value, or null when it isn't one.
function authorization(request) {
  const value = request.headers.authorization ?? '';
  if (!value.startsWith('MediaBrowser ')) return null;
  const fields = {};
  for (const part of value.slice('MediaBrowser '.length).split(', ')) {
    const match = /^([A-Za-z]+)="([^"]*)"$/.exec(part);
    if (!match) return null;
    fields[match[1]] = decodeURIComponent(match[2]);
  }
  for (const name of ['Client', 'Device', 'DeviceId', 'Version']) if (!fields[name]) return null;
  return fields;
}

function signedIn(request, response) {
  const fields = authorization(request);
  const session = fields?.Token ? tokens.get(fields.Token) : undefined;
  if (!session || session.deviceId !== fields.DeviceId) {
    sendBytes(response, 401, Buffer.from(''), 'text/plain');
    return null;
  }
  return session;
}

fake.route('GET', '/System/Info/Public', (request, response) => sendJson(response, 200, {
  LocalAddress: '', ServerName: 'fake', Version: '10.9.11', ProductName: productName, OperatingSystem: '',
  Id: SERVER_ID, StartupWizardCompleted: true,
}));

fake.route('GET', /^\/web(\/.*)?$/, (request, response) => sendBytes(response, 200,
  Buffer.from('<!doctype html><title>Jellyfin</title>'), 'text/html'));

fake.route('POST', '/Users/AuthenticateByName', (request, response, { body }) => {
  const fields = authorization(request);
  if (!fields || fields.Token) return sendBytes(response, 400, Buffer.from('Bad authorization'), 'text/plain');
  if ((request.headers['content-type'] ?? '').split(';')[0] !== 'application/json') {
    return sendBytes(response, 415, Buffer.from('Send JSON'), 'text/plain');
  }
  let value;
  try {
    value = JSON.parse(body.toString('utf8'));
  } catch {
    return sendBytes(response, 400, Buffer.from('Not JSON'), 'text/plain');
  }
  if (JSON.stringify(Object.keys(value)) !== '["Pw","Username"]' || typeof value.Pw !== 'string' || typeof value.Username !== 'string') {
    return sendBytes(response, 400, Buffer.from('Send {Pw, Username}'), 'text/plain');
  }
  const user = users.find((candidate) => candidate.name.toLowerCase() === value.Username.toLowerCase());
  if (!user || user.password !== value.Pw) return sendBytes(response, 401, Buffer.from('Error processing request.'), 'text/plain');
  const token = randomBytes(16).toString('hex');
  tokens.set(token, { deviceId: fields.DeviceId, user });
  sendJson(response, 200, {
    AccessToken: token, ServerId: SERVER_ID,
    User: { Id: user.id, Name: user.name, ServerId: SERVER_ID },
    SessionInfo: { DeviceId: fields.DeviceId, Client: fields.Client, DeviceName: fields.Device },
  });
});

fake.route('POST', '/Sessions/Logout', (request, response) => {
  if (!signedIn(request, response)) return;
  tokens.delete(authorization(request).Token);
  sendBytes(response, 204, Buffer.alloc(0), 'text/plain');
});

fake.route('GET', '/Items', (request, response) => {
  const session = signedIn(request, response);
  if (!session) return;
  sendJson(response, 200, { Items: [{ Id: 'j1', Name: 'Morning', Type: 'Audio', UserName: session.user.name }], TotalRecordCount: 1 });
});

function media(request, response, { match }) {
  if (!signedIn(request, response)) return;
  const size = MEDIA[match[1]];
  if (size === undefined) return sendBytes(response, 404, Buffer.from(''), 'text/plain');
  sendMedia(request, response, match[1], size, 'audio/flac');
}
fake.route('GET', /^\/Audio\/([^/]+)\/stream$/, media);
fake.route('GET', /^\/Items\/([^/]+)\/Download$/, media);

fake.control('POST', '/__control/product', (request, response, { body }) => {
  productName = JSON.parse(body.toString('utf8')).name;
  sendJson(response, 200, { ok: true });
});
fake.control('GET', '/__control/tokens', (request, response) => sendJson(response, 200,
  [...tokens].map(([token, { deviceId, user }]) => ({ token, deviceId, user: user.name }))));

fake.listen();
