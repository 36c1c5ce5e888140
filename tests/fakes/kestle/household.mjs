// The household: a few accounts that listen to what each shares. The fake keeps one household
// and answers it from the asking user's side. Its rules: at most 6 people, open invites included;
// at most 50 shared playlists, all the sharer's own; no invites once full or without e-mail; a
// year's wait after leaving; only the owner invites, removes and hands over.
//
//   GET    /api/household                      {household, maxMembers, cooldownUntil, mailEnabled}
//   POST   /api/household                      exactly {}: starts one
//   POST   /api/household/leave                exactly {}
//   PUT    /api/household/share                exactly {share} or {share: "playlists", playlistIds}
//   POST   /api/household/invites              exactly {email}; DELETE /api/household/invites/ID
//   DELETE /api/household/members/ID           POST /api/household/transfer exactly {userId}
//   POST   /api/household/invite               exactly {token}: {ownerName, email, expiresAt, hasAccount}
//   POST   /api/household/join                 exactly {token}
// Every change answers the household state.
// Control: POST /__control/household {household?: {owner, members: [{email, name, share?, playlistIds?}],
//          hadMembers?} | null, mailEnabled?, cooldown?: {EMAIL: until}, tokens?: {TOKEN: email}}
import { addControl, jsonObject, refuse, route, sendJson, users } from './service.mjs';
import { playlists } from './history_playlists.mjs';

const MAX_MEMBERS = 6;
const MAX_SHARED = 50;
const YEAR_MS = 31_536_000_000;
const state = { household: null, mailEnabled: true, cooldown: {}, tokens: {}, nextInvite: 1 };

const idOf = (email) => `usr-${users.get(email)?.username ?? email}`;
const memberOf = (email) => state.household?.members.find((member) => member.email === email) ?? null;

function view(user) {
  const household = state.household && memberOf(user.email) ? state.household : null;
  return {
    household: household && {
      isOwner: household.owner === user.email,
      hadMembers: household.hadMembers,
      members: household.members.map((member) => ({
        id: idOf(member.email), name: member.name, email: member.email, isOwner: member.email === household.owner,
        isYou: member.email === user.email, share: member.share,
        playlists: member.playlistIds.map((id) => ({ id, name: playlists.get(id)?.name ?? id })),
      })),
      invites: household.owner === user.email ? household.invites : [],
    },
    maxMembers: MAX_MEMBERS,
    cooldownUntil: state.cooldown[user.email] ?? null,
    mailEnabled: state.mailEnabled,
  };
}

const exactBody = (request, response, body, members) => {
  const { value, error } = jsonObject(request, body, members, { exact: true });
  if (error) refuse(response, 400, error);
  return error ? null : value;
};
const ownerOnly = (response, user) => {
  if (state.household?.owner !== user.email) { refuse(response, 403, 'Only the owner can do that'); return false; }
  return true;
};
const full = () => state.household.members.length + state.household.invites.length >= MAX_MEMBERS;
const leave = (email) => {
  state.household.members = state.household.members.filter((member) => member.email !== email);
  state.cooldown[email] = new Date(Date.now() + YEAR_MS).toISOString();
};

route('GET', '/api/household', (request, response, { user }) => sendJson(response, 200, view(user)));

route('POST', '/api/household', (request, response, { body, user }) => {
  if (!exactBody(request, response, body, {})) return;
  if (memberOf(user.email)) return refuse(response, 409, 'You are already in a household');
  if (state.cooldown[user.email]) return refuse(response, 409, 'You left a household recently');
  state.household = { owner: user.email, hadMembers: false, invites: [], members: [{ email: user.email, name: user.username, share: 'none', playlistIds: [] }] };
  sendJson(response, 200, view(user));
});

route('POST', '/api/household/leave', (request, response, { body, user }) => {
  if (!exactBody(request, response, body, {})) return;
  if (!memberOf(user.email)) return refuse(response, 409, 'You are not in a household');
  if (state.household.owner === user.email && state.household.members.length > 1) return refuse(response, 409, 'Remove everyone else first');
  const hadMembers = state.household.hadMembers;
  leave(user.email);
  if (state.household.owner === user.email) {
    state.household = null;
    if (!hadMembers) delete state.cooldown[user.email];
  }
  sendJson(response, 200, view(user));
});

route('PUT', '/api/household/share', (request, response, { body, user }) => {
  const value = exactBody(request, response, body, { share: { type: 'string' }, playlistIds: { type: 'object', optional: true } });
  if (!value) return;
  const member = memberOf(user.email);
  if (!member) return refuse(response, 409, 'You are not in a household');
  if (!['none', 'library', 'playlists'].includes(value.share)) return refuse(response, 400, 'Unknown share');
  if ((value.share === 'playlists') !== ('playlistIds' in value)) return refuse(response, 400, 'playlistIds go with share playlists only');
  const ids = value.playlistIds ?? [];
  if (!Array.isArray(ids) || ids.some((id) => !playlists.has(id))) return refuse(response, 400, 'Share your own playlists');
  if (value.share === 'playlists' && (ids.length === 0 || ids.length > MAX_SHARED)) return refuse(response, 400, `Share 1 to ${MAX_SHARED} playlists`);
  Object.assign(member, { share: value.share, playlistIds: [...new Set(ids)] });
  sendJson(response, 200, view(user));
});

route('POST', '/api/household/invites', (request, response, { body, user }) => {
  const value = exactBody(request, response, body, { email: { type: 'string' } });
  if (!value || !ownerOnly(response, user)) return;
  if (!state.mailEnabled) return refuse(response, 409, 'Email is not set up here');
  if (!value.email.includes('@')) return refuse(response, 400, 'Enter an email');
  if (full()) return refuse(response, 409, 'The household is full');
  state.household.invites.push({ id: `inv${state.nextInvite++}`, email: value.email, expiresAt: new Date(Date.now() + 7 * 86_400_000).toISOString() });
  sendJson(response, 200, view(user));
});

route('DELETE', /^\/api\/household\/invites\/([^/]+)$/, (request, response, { match, user }) => {
  if (!ownerOnly(response, user)) return;
  state.household.invites = state.household.invites.filter((invite) => invite.id !== decodeURIComponent(match[1]));
  sendJson(response, 200, view(user));
});

route('DELETE', /^\/api\/household\/members\/([^/]+)$/, (request, response, { match, user }) => {
  if (!ownerOnly(response, user)) return;
  const member = state.household.members.find((candidate) => idOf(candidate.email) === decodeURIComponent(match[1]));
  if (!member || member.email === user.email) return refuse(response, 404, 'No such member');
  leave(member.email);
  sendJson(response, 200, view(user));
});

route('POST', '/api/household/transfer', (request, response, { body, user }) => {
  const value = exactBody(request, response, body, { userId: { type: 'string' } });
  if (!value || !ownerOnly(response, user)) return;
  const member = state.household.members.find((candidate) => idOf(candidate.email) === value.userId);
  if (!member || member.email === user.email) return refuse(response, 404, 'No such member');
  state.household.owner = member.email;
  sendJson(response, 200, view(user));
});

function inviteOf(token) {
  const email = state.tokens[token];
  return email && state.household ? { ownerName: memberOf(state.household.owner)?.name ?? null, email } : null;
}
route('POST', '/api/household/invite', (request, response, { body }) => {
  const value = exactBody(request, response, body, { token: { type: 'string' } });
  if (!value) return;
  const invite = inviteOf(value.token);
  if (!invite) return sendJson(response, 404, { error: 'This invite does not work', code: 'invite_invalid' });
  sendJson(response, 200, { ...invite, expiresAt: new Date(Date.now() + 7 * 86_400_000).toISOString(), hasAccount: users.has(invite.email) });
}, { open: true });

route('POST', '/api/household/join', (request, response, { body, user }) => {
  const value = exactBody(request, response, body, { token: { type: 'string' } });
  if (!value) return;
  const invite = inviteOf(value.token);
  if (!invite) return sendJson(response, 404, { error: 'This invite does not work', code: 'invite_invalid' });
  if (invite.email !== user.email) return refuse(response, 403, 'This invite is for another email');
  if (memberOf(user.email)) return refuse(response, 409, 'You are already in a household');
  if (state.household.members.length >= MAX_MEMBERS) return refuse(response, 409, 'The household is full');
  state.household.members.push({ email: user.email, name: user.username, share: 'none', playlistIds: [] });
  state.household.hadMembers = true;
  delete state.tokens[value.token];
  sendJson(response, 200, view(user));
});

addControl('POST', '/__control/household', (request, response, json) => {
  const change = json();
  if ('household' in change) {
    const given = change.household;
    state.household = given && {
      owner: given.owner, hadMembers: given.hadMembers ?? given.members.length > 1, invites: given.invites ?? [],
      members: given.members.map((member) => ({ share: 'none', playlistIds: [], ...member })),
    };
  }
  for (const name of ['mailEnabled', 'tokens']) if (name in change) state[name] = change[name];
  if ('cooldown' in change) state.cooldown = change.cooldown;
  sendJson(response, 200, { ok: true });
});
