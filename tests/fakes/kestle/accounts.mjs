// Accounts: device sign-in and sign-out, the account of a token, what the sign-in screens ask,
// web accounts (join, sign-up, reset, sign-out).
// Control: POST /__control/auth-status {publicSearch?, signupMode?, freeAccounts?} changes what
// /api/auth/status answers (each member keeps its type).
import {
  addControl, APP_VERSION_HEADER, RESET_CODE, cookieValue, deviceUser, header, isJsonRequest, jsonObject, newToken, refuse, route, sendJson, tokens, userRecord, users, webSessions,
} from './service.mjs';

route('POST', '/api/auth/device', (request, response, { body }) => {
  const members = { appVersion: {}, deviceName: {}, login: {}, password: {}, platform: {} };
  for (const name of Object.keys(members)) members[name] = { type: 'string' };
  const { value, error } = jsonObject(request, body, members, { exact: true });
  if (error) return refuse(response, 400, error);
  // The program writes the body compactly with its keys in sorted order.
  const sorted = Object.fromEntries(Object.keys(value).sort().map((name) => [name, value[name]]));
  if (body.toString('utf8') !== JSON.stringify(sorted)) return refuse(response, 400, 'Write the body compactly, keys sorted');
  if (!['linux', 'windows', 'macos'].includes(value.platform)) return refuse(response, 400, 'Unknown platform');
  if (value.appVersion !== header(request, APP_VERSION_HEADER)) return refuse(response, 400, 'Version mismatch');
  const user = [...users.values()].find((candidate) => candidate.email === value.login || candidate.username === value.login);
  if (!user || user.password !== value.password) return refuse(response, 401, 'Wrong email or password');
  const token = newToken('dev');
  tokens.set(token, user.email);
  sendJson(response, 200, { token, user: deviceUser(user) });
}, { open: true });

// The account of a token as the service answers it: the user record under "user".
route('GET', '/api/me', (request, response, { user }) => sendJson(response, 200, { user: userRecord(user) }));

// What the sign-in screens ask before anyone is signed in.
const SERVICE_STATUS = {
  needsSetup: false, signupMode: 'open', householdSignups: false, setupCodeRequired: false,
  publicSearch: false, freeAccounts: true, termsUrl: null, analyticsKey: null,
};
/** Whether visitors may search and browse the catalogue (the routes that serve them ask per request). */
export const publicSearch = () => SERVICE_STATUS.publicSearch;

route('GET', '/api/auth/status', (request, response) => sendJson(response, 200, SERVICE_STATUS), { open: true });

addControl('POST', '/__control/auth-status', (request, response, json) => {
  const change = json();
  for (const [name, value] of Object.entries(change)) {
    if (!(name in SERVICE_STATUS) || typeof value !== typeof SERVICE_STATUS[name]) return refuse(response, 400, `Can't set ${name}`);
  }
  Object.assign(SERVICE_STATUS, change);
  sendJson(response, 200, SERVICE_STATUS);
});

function openWebSession(response, status, user) {
  const session = newToken('web');
  webSessions.set(session, user.email);
  sendJson(response, status, { user: userRecord(user) }, {
    'Set-Cookie': [`sv_session=${session}; Path=/; HttpOnly; SameSite=Lax`, `sv_csrf=${newToken('csrf')}; Path=/`],
  });
}

// A sign-up makes an account with a Kestle; a free account (join) has none.
function createAccount(status, kestle) {
  return (request, response, { body }) => {
    const { value, error } = jsonObject(request, body, {
      email: { type: 'string' }, password: { type: 'string' }, username: { type: 'string', optional: true },
    });
    if (error) return refuse(response, 400, error);
    if (!value.email.includes('@') || value.password.length < 6) return refuse(response, 400, 'Enter an email and a longer password');
    if (users.has(value.email)) return refuse(response, 409, 'That email is already in use');
    const user = { email: value.email, username: value.username ?? value.email.split('@')[0], password: value.password, kestle };
    users.set(user.email, user);
    openWebSession(response, status, user);
  };
}
route('POST', '/api/auth/join', createAccount(200, false), { open: true });
route('POST', '/api/auth/signup', createAccount(201, true), { open: true });

route('POST', '/api/auth/reset', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, {
    email: { type: 'string' }, code: { type: 'string' }, password: { type: 'string' },
  });
  if (error) return refuse(response, 400, error);
  const user = users.get(value.email);
  if (!user) return refuse(response, 404, 'No account with that email');
  if (value.code !== RESET_CODE) return refuse(response, 400, 'That code is wrong');
  user.password = value.password;
  openWebSession(response, 200, user);
}, { open: true });

route('POST', '/api/auth/signout', (request, response, { body }) => {
  if (!isJsonRequest(request) || body.toString('utf8') !== '{}') return refuse(response, 400, 'Send {}');
  const session = cookieValue(request, 'sv_session');
  if (!session || !webSessions.has(session)) return refuse(response, 401, 'No web session');
  webSessions.delete(session);
  sendJson(response, 200, { ok: true });
}, { open: true });

route('POST', '/api/auth/device/signout', (request, response, { body, token }) => {
  if (!isJsonRequest(request) || body.toString('utf8') !== '{}') return refuse(response, 400, 'Send {}');
  tokens.delete(token);
  sendJson(response, 200, { ok: true });
});
