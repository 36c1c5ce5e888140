// Account settings: the user name, the personal address (handle) and its availability, the public
// Kestle page, the password, deleting the account, the Subsonic details with the app password,
// and the support form. Every rule the page checks is enforced here too.
//
//   GET    /api/settings/subsonic          {serverUrl, username, personalUrl, publicUrl, hasAppPassword}
//   POST   /api/settings/app-password      {password} (shown once); DELETE removes it
//   PATCH  /api/settings/username          exactly {username}: 400 bad or reserved; {user}
//   GET    /api/settings/handle-available?handle=H  {handle, available, reason}; more than 10
//                                          checks a minute: 429 code rate_limited
//   PATCH  /api/settings/handle            exactly {handle}: 400 bad or reserved, 409 taken; {user, personalUrl}
//   GET    /api/settings/kestle-page       {on, url, playing, stats}; PUT exactly one of them (a bool)
//   POST   /api/settings/password          exactly {current, next}: signs out the account's other
//                                          devices; {appPasswordCleared}
//   DELETE /api/account                    exactly {password}: the account, its devices and sessions go
//   GET    /api/support                    {available}; POST the contact form, checked member by member: {replyTo}
// Control: POST /__control/account-settings {takenHandles?, supportAvailable?}
//          GET  /__control/account-settings {deleted: [emails], supportMessages: [bodies]}
import { randomBytes } from 'node:crypto';
import {
  addControl, jsonObject, refuse, route, sendJson, tokens, userRecord, users, webSessions,
} from './service.mjs';

const USERNAME = /^[a-z0-9][a-z0-9._-]{1,31}$/;
const HANDLE = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;
const RESERVED_USERNAMES = new Set(['admin', 'administrator', 'root', 'support', 'help', 'sonvella', 'system', 'sysadmin',
  'staff', 'moderator', 'mod', 'owner', 'official', 'security', 'abuse', 'postmaster', 'hostmaster', 'webmaster', 'noreply',
  'no-reply', 'subsonic', 'api', 'www', 'server', 'guest', 'anonymous', 'null', 'undefined']);
const RESERVED_HANDLES = new Set(['www', 'api', 'app', 'apps', 'admin', 'administrator', 'mail', 'email', 'webmail', 'smtp',
  'imap', 'pop', 'pop3', 'mx', 'autoconfig', 'autodiscover', 'postmaster', 'hostmaster', 'webmaster', 'abuse', 'noreply',
  'no-reply', 'ftp', 'sftp', 'ssh', 'vpn', 'dns', 'ns1', 'ns2', 'ns3', 'ns4', 'cdn', 'static', 'assets', 'img', 'images',
  'media', 'files', 'upload', 'uploads', 'download', 'downloads', 'status', 'health', 'healthz', 'metrics', 'docs', 'blog',
  'news', 'help', 'support', 'security', 'billing', 'account', 'accounts', 'settings', 'music', 'stream', 'rest', 'subsonic',
  'auth', 'login', 'signin', 'signup', 'register', 'oauth', 'sso', 'acme', 'tls', 'ssl', 'proxy', 'caddy', 'sonvella', 'root',
  'system', 'server', 'internal', 'localhost', 'dev', 'staging', 'stage', 'test', 'qa', 'beta', 'preview', 'sandbox', 'demo',
  'prod', 'production', 'backup', 'backups']);
const TOPICS = ['uploading', 'playing', 'apps', 'account', 'other'];
const CHECKS_PER_MINUTE = 10;

const control = { takenHandles: ['taken-name'], supportAvailable: true, deleted: [], supportMessages: [] };
const checks = new Map(); // email -> times of recent availability checks

const handleOf = (user) => user.handle ?? user.username;
const personalUrl = (user) => `https://${handleOf(user)}.kestle.test`;
const handleValid = (handle) => handle.length >= 3 && handle.length <= 40 && HANDLE.test(handle) && !handle.includes('--');
const handleTaken = (handle, user) =>
  control.takenHandles.includes(handle) || [...users.values()].some((other) => other !== user && handleOf(other) === handle);
const withHandle = (user) => ({ ...userRecord(user), handle: handleOf(user) });

function handleVerdict(handle, user) {
  if (!handleValid(handle)) return 'invalid';
  if (RESERVED_HANDLES.has(handle)) return 'reserved';
  if (handleTaken(handle, user)) return 'taken';
  return null;
}

route('GET', '/api/settings/subsonic', (request, response, { user }) => {
  sendJson(response, 200, {
    serverUrl: personalUrl(user), username: user.username, personalUrl: personalUrl(user),
    publicUrl: 'https://kestle.test', hasAppPassword: Boolean(user.appPassword),
  });
});

route('POST', '/api/settings/app-password', (request, response, { body, user }) => {
  const { error } = jsonObject(request, body, {}, { exact: true });
  if (error) return refuse(response, 400, error);
  user.appPassword = randomBytes(12).toString('base64url');
  sendJson(response, 200, { password: user.appPassword });
});
route('DELETE', '/api/settings/app-password', (request, response, { user }) => {
  delete user.appPassword;
  sendJson(response, 200, { ok: true });
});

route('PATCH', '/api/settings/username', (request, response, { body, user }) => {
  const { value, error } = jsonObject(request, body, { username: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (value.username !== value.username.trim().toLowerCase() || !USERNAME.test(value.username)) {
    return refuse(response, 400, 'Use 2 to 32 letters, numbers, dots, dashes or underscores');
  }
  if (RESERVED_USERNAMES.has(value.username)) return refuse(response, 400, 'That username is reserved');
  if ([...users.values()].some((other) => other !== user && other.username === value.username)) {
    return refuse(response, 409, 'That username is taken');
  }
  user.handle = handleOf(user); // the personal address stays the same
  user.username = value.username;
  sendJson(response, 200, { user: withHandle(user) });
});

route('GET', '/api/settings/handle-available', (request, response, { query, user }) => {
  const now = Date.now();
  const recent = (checks.get(user.email) ?? []).filter((time) => now - time < 60_000);
  recent.push(now);
  checks.set(user.email, recent);
  if (recent.length > CHECKS_PER_MINUTE) {
    return sendJson(response, 429, { error: 'Too many checks', code: 'rate_limited' });
  }
  const handle = new URLSearchParams(query ?? '').get('handle');
  if (handle === null) return refuse(response, 400, 'Missing handle');
  const reason = handleVerdict(handle, user);
  sendJson(response, 200, { handle, available: reason === null, reason });
});

route('PATCH', '/api/settings/handle', (request, response, { body, user }) => {
  const { value, error } = jsonObject(request, body, { handle: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  const reason = handleVerdict(value.handle, user);
  if (reason === 'taken') return refuse(response, 409, 'That address is taken');
  if (reason) return refuse(response, 400, reason === 'reserved' ? 'That address is reserved' : 'That address is not valid');
  user.handle = value.handle;
  sendJson(response, 200, { user: withHandle(user), personalUrl: personalUrl(user) });
});

const kestlePageOf = (user) => {
  user.kestlePage ??= { on: false, playing: true, stats: true };
  return { ...user.kestlePage, url: `https://kestle.test/u/${handleOf(user)}` };
};
route('GET', '/api/settings/kestle-page', (request, response, { user }) => sendJson(response, 200, kestlePageOf(user)));
route('PUT', '/api/settings/kestle-page', (request, response, { body, user }) => {
  const members = { on: { type: 'boolean', optional: true }, playing: { type: 'boolean', optional: true }, stats: { type: 'boolean', optional: true } };
  const { value, error } = jsonObject(request, body, members, { exact: true });
  if (error) return refuse(response, 400, error);
  if (Object.keys(value).length !== 1) return refuse(response, 400, 'Change one thing at a time');
  kestlePageOf(user);
  Object.assign(user.kestlePage, value);
  sendJson(response, 200, kestlePageOf(user));
});

route('POST', '/api/settings/password', (request, response, { body, user, token }) => {
  const { value, error } = jsonObject(request, body, { current: { type: 'string' }, next: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (value.current !== user.password) return refuse(response, 400, 'Your current password is wrong');
  if (value.next.length < 8) return refuse(response, 400, 'Use at least 8 characters');
  user.password = value.next;
  for (const [other, email] of [...tokens]) if (email === user.email && other !== token) tokens.delete(other);
  const appPasswordCleared = Boolean(user.appPassword);
  delete user.appPassword;
  sendJson(response, 200, { appPasswordCleared });
});

route('DELETE', '/api/account', (request, response, { body, user }) => {
  const { value, error } = jsonObject(request, body, { password: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (value.password !== user.password) return refuse(response, 400, 'That password is wrong');
  users.delete(user.email);
  for (const [token, email] of [...tokens]) if (email === user.email) tokens.delete(token);
  for (const [session, email] of [...webSessions]) if (email === user.email) webSessions.delete(session);
  control.deleted.push(user.email);
  sendJson(response, 200, { ok: true });
});

route('GET', '/api/support', (request, response) => sendJson(response, 200, { available: control.supportAvailable }));
route('POST', '/api/support', (request, response, { body, user }) => {
  const members = {
    topic: { type: 'string' }, message: { type: 'string' }, app: { type: 'string' }, appVersion: { type: 'string' },
    device: { type: 'string' }, page: { type: 'string' }, replayUrl: { type: 'string', optional: true },
  };
  const { value, error } = jsonObject(request, body, members, { exact: true });
  if (error) return refuse(response, 400, error);
  if (!control.supportAvailable) return refuse(response, 503, 'Support is not set up here');
  if (!TOPICS.includes(value.topic)) return refuse(response, 400, 'Unknown topic');
  if (value.app !== 'desktop') return refuse(response, 400, 'Unknown app');
  if (value.message.trim() === '' || value.message.length > 5000) return refuse(response, 400, 'Write 1 to 5000 characters');
  if (value.page.length > 300) return refuse(response, 400, 'page is too long');
  control.supportMessages.push(value);
  sendJson(response, 200, { replyTo: user.email });
});

addControl('POST', '/__control/account-settings', (request, response, json) => {
  const change = json();
  if (change.takenHandles !== undefined) control.takenHandles = change.takenHandles;
  if (change.supportAvailable !== undefined) control.supportAvailable = change.supportAvailable;
  sendJson(response, 200, { ok: true });
});
addControl('GET', '/__control/account-settings', (request, response) =>
  sendJson(response, 200, { deleted: control.deleted, supportMessages: control.supportMessages }));
