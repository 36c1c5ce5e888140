// The service's administration endpoints (the shared server refuses every /api/admin/ path to
// anyone who isn't an administrator): activity figures, the accounts with the operator's actions,
// the waitlist's invite requests and the invites.
//
//   GET    /api/admin/overview?days=7|28|90|365      {bucketDays, buckets, active, plays, signups}
//   GET    /api/admin/users                          {summary, users}
//   PUT    /api/admin/users/ID/mark                  exactly {as: test|yours|real}; an account marked
//                                                    to fail (control) answers 500
//   POST   /api/admin/users/delete                   exactly {ids}: test accounts only, never an
//                                                    administrator; {deleted, failed: [{email, id, error}]}
//   PUT    /api/admin/users/ID/kestle                exactly {}; PATCH /api/admin/users/ID/quota exactly {quotaGb ≥ 0}
//   GET    /api/admin/invite-requests                {requests, confirmedWaiting, mailEnabled}
//   POST   /api/admin/invite-requests/ID/invite      exactly {sendEmail}: {email, opened, emailSent, emailError}
//   POST   /api/admin/invite-requests/invite-next    exactly {count}: {invited, failed, emailed, remaining}
//   DELETE /api/admin/invite-requests/ID
//   GET    /api/admin/invites                        {invites, mailEnabled}
//   POST   /api/admin/invites                        exactly {email?, expiresInDays, sendEmail}
//   POST   /api/admin/invites/CODE/send              exactly {}: {email}
// Control: POST /__control/admin {accounts?: [{email, username, …record, stats?: {…}}], failMark?: [emails],
//          failDelete?: [emails], mailEnabled?, requests?}; GET /__control/admin {deleted, marks}
import { addControl, jsonObject, refuse, route, sendJson, users } from './service.mjs';

const DAY_MS = 86_400_000;
const state = { failMark: [], failDelete: [], mailEnabled: true, deleted: [], marks: [], requests: [], invites: [], nextCode: 1 };

const days28 = () => Array.from({ length: 28 }, (_, index) => new Date(Date.now() - (27 - index) * DAY_MS).toISOString().slice(0, 10));
const idOf = (user) => `usr-${user.username}`;
const findUser = (id) => [...users.values()].find((user) => idOf(user) === decodeURIComponent(id));

function accountRecord(user) {
  const playsByDay = user.playsByDay ?? Array(28).fill(0);
  return {
    id: idOf(user), email: user.email, username: user.username, createdAt: user.createdAt ?? '2026-11-01T10:00:00Z',
    createdVia: user.createdVia ?? 'signup', isAdmin: Boolean(user.isAdmin), testAccount: Boolean(user.testAccount),
    looksLikeTest: Boolean(user.looksLikeTest), leftOut: Boolean(user.leftOut), kestle: user.kestle !== false,
    onWaitlist: Boolean(user.onWaitlist), emailConfirmed: user.emailConfirmed !== false, usedBytes: user.usedBytes ?? 0,
    quotaBytes: user.quotaBytes ?? 100 * 1024 ** 3, hasAppPassword: Boolean(user.appPassword),
    stats: {
      lastActiveAt: user.lastActiveAt ?? null, activeDays: user.activeDays ?? 0, songs: user.songs ?? 0, albums: user.albums ?? 0,
      plays: user.plays ?? 0, plays7d: user.plays7d ?? 0, playsByDay, playlists: 0, favorites: 0, lastAddedAt: null,
      lastPlayedAt: null, apps: user.apps ?? [], players: [], household: null, invitesSent: 0, invitesAccepted: 0, kestlePage: false,
      ...user.stats,
    },
  };
}

route('GET', '/api/admin/overview', (request, response, { query }) => {
  const days = Number(new URLSearchParams(query ?? '').get('days'));
  if (![7, 28, 90, 365].includes(days)) return refuse(response, 400, 'days must be 7, 28, 90 or 365');
  const bucketDays = days > 28 ? 7 : 1;
  const count = Math.ceil(days / bucketDays);
  const buckets = Array.from({ length: count }, (_, index) => new Date(Date.now() - (count - 1 - index) * bucketDays * DAY_MS).toISOString().slice(0, 10));
  const series = (scale) => buckets.map((_, index) => (index * 7 + scale) % 11);
  const sum = (list) => list.reduce((total, value) => total + value, 0);
  const active = series(3);
  const plays = series(5).map((value) => value * 20);
  const signups = series(1);
  sendJson(response, 200, {
    bucketDays, buckets,
    active: { total: sum(active), today: active.at(-1), previous: sum(active) - 4, byBucket: active },
    plays: { total: sum(plays), previous: sum(plays), byBucket: plays },
    signups: { total: sum(signups), all: users.size, previous: null, byBucket: signups },
  });
});

route('GET', '/api/admin/users', (request, response) => {
  const list = [...users.values()].map(accountRecord);
  const counted = list.filter((user) => !user.isAdmin && !user.testAccount && !user.leftOut);
  sendJson(response, 200, {
    summary: {
      accounts: counted.length, uploaded: counted.filter((user) => user.stats.songs > 0).length,
      played: counted.filter((user) => user.stats.plays > 0).length, households: 0,
      songs: counted.reduce((sum, user) => sum + user.stats.songs, 0), usedBytes: counted.reduce((sum, user) => sum + user.usedBytes, 0),
      leftOut: list.length - counted.length, days: days28(),
    },
    users: list,
  });
});

route('PUT', /^\/api\/admin\/users\/([^/]+)\/mark$/, (request, response, { body, match }) => {
  const { value, error } = jsonObject(request, body, { as: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (!['test', 'yours', 'real'].includes(value.as)) return refuse(response, 400, 'as must be test, yours or real');
  const user = findUser(match[1]);
  if (!user) return refuse(response, 404, 'No such account');
  if (user.isAdmin) return refuse(response, 400, 'Administrators are never marked');
  if (state.failMark.includes(user.email)) return refuse(response, 500, 'The database is busy');
  Object.assign(user, { testAccount: value.as === 'test', leftOut: value.as === 'yours', looksLikeTest: false });
  state.marks.push({ email: user.email, as: value.as });
  sendJson(response, 200, { user: accountRecord(user) });
});

route('POST', '/api/admin/users/delete', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, { ids: { type: 'object' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (!Array.isArray(value.ids) || value.ids.some((id) => typeof id !== 'string')) return refuse(response, 400, 'ids must be a list of ids');
  const deleted = [];
  const failed = [];
  for (const id of value.ids) {
    const user = findUser(id);
    if (!user) failed.push({ email: null, id, error: 'No such account' });
    else if (user.isAdmin || !user.testAccount) failed.push({ email: user.email, id, error: 'Not a test account' });
    else if (state.failDelete.includes(user.email)) failed.push({ email: user.email, id, error: 'Its files are locked' });
    else {
      users.delete(user.email);
      state.deleted.push(user.email);
      deleted.push(id);
    }
  }
  sendJson(response, 200, { deleted: deleted.length, failed });
});

route('PUT', /^\/api\/admin\/users\/([^/]+)\/kestle$/, (request, response, { body, match }) => {
  const { error } = jsonObject(request, body, {}, { exact: true });
  if (error) return refuse(response, 400, error);
  const user = findUser(match[1]);
  if (!user) return refuse(response, 404, 'No such account');
  user.kestle = true;
  sendJson(response, 200, { user: accountRecord(user) });
});

route('PATCH', /^\/api\/admin\/users\/([^/]+)\/quota$/, (request, response, { body, match }) => {
  const { value, error } = jsonObject(request, body, { quotaGb: { type: 'number' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (!Number.isFinite(value.quotaGb) || value.quotaGb < 0) return refuse(response, 400, 'quotaGb must be 0 or more');
  const user = findUser(match[1]);
  if (!user) return refuse(response, 404, 'No such account');
  user.quotaBytes = Math.round(value.quotaGb * 1024 ** 3);
  sendJson(response, 200, { user: accountRecord(user) });
});

route('GET', '/api/admin/invite-requests', (request, response) => {
  const confirmedWaiting = state.requests.filter((entry) => entry.confirmedAt && !entry.invitedAt && !entry.joined).length;
  sendJson(response, 200, { requests: state.requests, confirmedWaiting, mailEnabled: state.mailEnabled });
});

function inviteFor(email, days, sendEmail) {
  const invite = { code: `INV${state.nextCode++}`, email, createdAt: new Date().toISOString(), expiresAt: new Date(Date.now() + days * DAY_MS).toISOString(), used: false };
  state.invites.unshift(invite);
  return { invite, emailSent: Boolean(sendEmail && email && state.mailEnabled) };
}

route('POST', /^\/api\/admin\/invite-requests\/([^/]+)\/invite$/, (request, response, { body, match }) => {
  const { value, error } = jsonObject(request, body, { sendEmail: { type: 'boolean' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  const entry = state.requests.find((candidate) => candidate.id === decodeURIComponent(match[1]));
  if (!entry) return refuse(response, 404, 'No such request');
  const { emailSent } = inviteFor(entry.email, 14, value.sendEmail);
  entry.invitedAt = new Date().toISOString();
  sendJson(response, 200, { email: entry.email, opened: false, emailSent, emailError: null });
});

route('POST', '/api/admin/invite-requests/invite-next', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, { count: { type: 'number' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (!Number.isInteger(value.count) || value.count < 1 || value.count > 100) return refuse(response, 400, 'count must be 1 to 100');
  const waiting = state.requests.filter((entry) => entry.confirmedAt && !entry.invitedAt && !entry.joined);
  const chosen = waiting.slice(0, value.count);
  for (const entry of chosen) {
    inviteFor(entry.email, 14, true);
    entry.invitedAt = new Date().toISOString();
  }
  sendJson(response, 200, { invited: chosen.length, failed: 0, emailed: state.mailEnabled ? chosen.length : 0, remaining: waiting.length - chosen.length });
});

route('DELETE', /^\/api\/admin\/invite-requests\/([^/]+)$/, (request, response, { match }) => {
  state.requests = state.requests.filter((entry) => entry.id !== decodeURIComponent(match[1]));
  sendJson(response, 200, { ok: true });
});

route('GET', '/api/admin/invites', (request, response) => sendJson(response, 200, { invites: state.invites, mailEnabled: state.mailEnabled }));

route('POST', '/api/admin/invites', (request, response, { body }) => {
  const members = { email: { type: 'string', optional: true }, expiresInDays: { type: 'number' }, sendEmail: { type: 'boolean' } };
  const { value, error } = jsonObject(request, body, members, { exact: true });
  if (error) return refuse(response, 400, error);
  if (![1, 7, 14, 30, 90].includes(value.expiresInDays)) return refuse(response, 400, 'expiresInDays must be 1, 7, 14, 30 or 90');
  if (value.email !== undefined && !value.email.includes('@')) return refuse(response, 400, 'Enter an email');
  const { emailSent } = inviteFor(value.email ?? null, value.expiresInDays, value.sendEmail);
  sendJson(response, 200, { email: value.email ?? null, emailSent, emailError: null });
});

route('POST', /^\/api\/admin\/invites\/([^/]+)\/send$/, (request, response, { body, match }) => {
  const { error } = jsonObject(request, body, {}, { exact: true });
  if (error) return refuse(response, 400, error);
  const invite = state.invites.find((candidate) => candidate.code === decodeURIComponent(match[1]));
  if (!invite?.email) return refuse(response, 404, 'No such invite');
  if (!state.mailEnabled) return refuse(response, 409, 'Email is not set up here');
  sendJson(response, 200, { email: invite.email });
});

addControl('POST', '/__control/admin', (request, response, json) => {
  const change = json();
  for (const account of change.accounts ?? []) users.set(account.email, { password: 'pw', kestle: true, ...account });
  for (const name of ['failMark', 'failDelete', 'mailEnabled', 'requests']) if (name in change) state[name] = change[name];
  sendJson(response, 200, { ok: true });
});
addControl('GET', '/__control/admin', (request, response) => sendJson(response, 200, { deleted: state.deleted, marks: state.marks, invites: state.invites }));
