// Scrobbling: Last.fm (connected through its web sign-in) and ListenBrainz (a user token), the
// import of past plays and the sending of earlier plays. Every call answers the whole state. A
// running import or sending moves on by one step each time the state is read, then finishes.
//
//   GET    /api/settings/scrobbling                 {lastfm, listenbrainz}
//   POST   /api/settings/scrobbling/lastfm/start    exactly {}: {url}
//   POST   /api/settings/scrobbling/lastfm/finish   exactly {}: the state; Last.fm connects once the
//                                                   user allowed it (POST /__control/scrobbling {lastfmAllowed: true})
//   PUT    /api/settings/scrobbling/listenbrainz    exactly {token}: a token of 36 characters
//   DELETE /api/settings/scrobbling/SERVICE         disconnects
//   POST|DELETE /api/settings/scrobbling/SERVICE/import   starts the import, or stops it and removes what it added
//   POST|DELETE /api/settings/scrobbling/SERVICE/send     starts or stops sending earlier plays
// Control: POST /__control/scrobbling {lastfmAllowed?, lastfmAvailable?}; GET /__control/scrobbling {finishes, tokens}
import { addControl, jsonObject, refuse, route, sendJson } from './service.mjs';

const STEPS = 3;
const blank = () => ({ name: null, needsReconnect: false, waiting: 0, lastSentAt: null, history: null, pastPlays: null });
const state = { lastfm: { ...blank(), available: true }, listenbrainz: blank() };
const control = { lastfmAllowed: false, finishes: 0, tokens: 0 };

function advance(service) {
  const { history, pastPlays } = service;
  if (history?.state === 'running') {
    history.checked = Math.min(history.total, history.checked + Math.ceil(history.total / STEPS));
    history.added = Math.floor(history.checked / 2);
    if (history.checked >= history.total) Object.assign(history, { state: 'finished', imported: history.added, finishedAt: new Date().toISOString() });
  }
  if (pastPlays?.state === 'running') {
    const step = Math.min(pastPlays.waiting, 5);
    pastPlays.sent += step;
    pastPlays.waiting -= step;
    if (pastPlays.waiting === 0) pastPlays.state = 'done';
  }
}

const answer = (response) => sendJson(response, 200, state);
const emptyBody = (request, response, body) => {
  const { error } = jsonObject(request, body, {}, { exact: true });
  if (error) refuse(response, 400, error);
  return !error;
};
const serviceOf = (match) => state[decodeURIComponent(match[1])];

route('GET', '/api/settings/scrobbling', (request, response) => {
  advance(state.lastfm);
  advance(state.listenbrainz);
  answer(response);
});

route('POST', '/api/settings/scrobbling/lastfm/start', (request, response, { body }) => {
  if (!emptyBody(request, response, body)) return;
  if (!state.lastfm.available) return refuse(response, 404, 'Last.fm is not set up here');
  sendJson(response, 200, { url: 'https://www.last.fm/api/auth?token=fake' });
});

route('POST', '/api/settings/scrobbling/lastfm/finish', (request, response, { body }) => {
  if (!emptyBody(request, response, body)) return;
  control.finishes += 1;
  if (control.lastfmAllowed) Object.assign(state.lastfm, { name: 'ada-fm', needsReconnect: false, pastPlays: { state: 'ready', sent: 0, waiting: 12, error: null } });
  answer(response);
});

route('PUT', '/api/settings/scrobbling/listenbrainz', (request, response, { body }) => {
  const { value, error } = jsonObject(request, body, { token: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  control.tokens += 1;
  if (!/^[0-9a-f-]{36}$/.test(value.token)) return refuse(response, 400, 'ListenBrainz did not take that token');
  Object.assign(state.listenbrainz, { name: 'ada-lb', needsReconnect: false });
  answer(response);
});

route('DELETE', /^\/api\/settings\/scrobbling\/(lastfm|listenbrainz)$/, (request, response, { match }) => {
  Object.assign(serviceOf(match), blank());
  answer(response);
});

route('POST', /^\/api\/settings\/scrobbling\/(lastfm|listenbrainz)\/import$/, (request, response, { body, match }) => {
  if (!emptyBody(request, response, body)) return;
  const service = serviceOf(match);
  if (!service.name) return refuse(response, 409, 'Connect it first');
  service.history = { state: 'running', checked: 0, total: 300, added: 0, imported: 0, error: null, finishedAt: null };
  answer(response);
});
route('DELETE', /^\/api\/settings\/scrobbling\/(lastfm|listenbrainz)\/import$/, (request, response, { match }) => {
  serviceOf(match).history = null;
  answer(response);
});

route('POST', /^\/api\/settings\/scrobbling\/(lastfm|listenbrainz)\/send$/, (request, response, { body, match }) => {
  if (!emptyBody(request, response, body)) return;
  const service = serviceOf(match);
  if (!service.pastPlays || service.pastPlays.waiting === 0) return refuse(response, 409, 'Nothing to send');
  service.pastPlays.state = 'running';
  answer(response);
});
route('DELETE', /^\/api\/settings\/scrobbling\/(lastfm|listenbrainz)\/send$/, (request, response, { match }) => {
  const service = serviceOf(match);
  if (service.pastPlays?.state === 'running') service.pastPlays.state = 'stopped';
  answer(response);
});

addControl('POST', '/__control/scrobbling', (request, response, json) => {
  const change = json();
  if ('lastfmAllowed' in change) control.lastfmAllowed = change.lastfmAllowed;
  if ('lastfmAvailable' in change) state.lastfm.available = change.lastfmAvailable;
  sendJson(response, 200, { ok: true });
});
addControl('GET', '/__control/scrobbling', (request, response) => sendJson(response, 200, { finishes: control.finishes, tokens: control.tokens }));
