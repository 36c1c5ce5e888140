// Devices, assistants and the assistant consent: the account's signed-in devices, the assistants
// connected to the library, a pending consent request (outside /api/, as the service has it) and
// the television sign-in codes.
//
//   GET    /api/devices                 {devices: [{id, name, platform, appVersion, lastSeenAt}], sort, owner}
//   PATCH  /api/devices/ID              exactly {name}: 1 to 64 characters, trimmed; {device}
//   DELETE /api/devices/ID              signs the device out
//   GET    /api/assistants              {assistants: [{id, clientName, clientHost, scopes, lastUsedAt, createdAt}], mcpUrl}
//   DELETE /api/assistants/ID
//   GET    /connect/UID/details         {clientName, clientHost, verified, scopes} (device token needed)
//   POST   /connect/UID/decision        exactly {allow, scopes}: scopes among those asked, "library:read"
//                                       among them when allowing; {redirectTo}; a request is decided once
//   GET    /api/auth/tv/code/CODE       {deviceName}; POST /api/auth/tv/approve|deny exactly {code}
// Control: POST /__control/devices {devices?, assistants?, mcpUrl?, consents?: {UID: request}, tvCodes?: {CODE: name}}
//          GET  /__control/devices {devices, assistants, decisions, tv}
import { addControl, jsonObject, refuse, route, sendJson } from './service.mjs';

const state = {
  devices: [
    { id: 'dev1', name: 'Desk', platform: 'linux', appVersion: '0.4.74', lastSeenAt: '2026-12-14T09:30:00Z' },
    { id: 'dev2', name: 'Ada’s phone', platform: 'ios', appVersion: '2.3.0', lastSeenAt: '2026-12-13T18:05:00Z' },
  ],
  assistants: [],
  mcpUrl: 'https://kestle.test/mcp',
  consents: {},
  decisions: [],
  tvCodes: { ABCDEFGH: 'Living room' },
  tv: [],
};

route('GET', '/api/devices', (request, response, { query, user }) => {
  const sort = new URLSearchParams(query ?? '').get('sort') ?? 'name';
  sendJson(response, 200, { devices: state.devices, sort, owner: user?.username ?? null });
});

route('PATCH', /^\/api\/devices\/([^/]+)$/, (request, response, { body, match }) => {
  const device = state.devices.find((candidate) => candidate.id === decodeURIComponent(match[1]));
  if (!device) return refuse(response, 404, 'No such device');
  const { value, error } = jsonObject(request, body, { name: { type: 'string' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (value.name !== value.name.trim() || value.name === '' || value.name.length > 64) return refuse(response, 400, 'Use 1 to 64 characters');
  device.name = value.name;
  sendJson(response, 200, { device });
});

route('DELETE', /^\/api\/devices\/([^/]+)$/, (request, response, { match }) => {
  const before = state.devices.length;
  state.devices = state.devices.filter((device) => device.id !== decodeURIComponent(match[1]));
  if (state.devices.length === before) return refuse(response, 404, 'No such device');
  sendJson(response, 200, { ok: true });
});

route('GET', '/api/assistants', (request, response) => sendJson(response, 200, { assistants: state.assistants, mcpUrl: state.mcpUrl }));
route('DELETE', /^\/api\/assistants\/([^/]+)$/, (request, response, { match }) => {
  const before = state.assistants.length;
  state.assistants = state.assistants.filter((assistant) => assistant.id !== decodeURIComponent(match[1]));
  if (state.assistants.length === before) return refuse(response, 404, 'No such assistant');
  sendJson(response, 200, { ok: true });
});

route('GET', /^\/connect\/([^/]+)\/details$/, (request, response, { match }) => {
  const consent = state.consents[decodeURIComponent(match[1])];
  if (!consent || consent.decided) return refuse(response, 404, 'This request has expired. Start connecting again.');
  sendJson(response, 200, { clientName: consent.clientName, clientHost: consent.clientHost, verified: consent.verified, scopes: consent.scopes });
});

route('POST', /^\/connect\/([^/]+)\/decision$/, (request, response, { body, match }) => {
  const uid = decodeURIComponent(match[1]);
  const consent = state.consents[uid];
  if (!consent || consent.decided) return refuse(response, 404, 'This request has expired. Start connecting again.');
  const { value, error } = jsonObject(request, body, { allow: { type: 'boolean' }, scopes: { type: 'object' } }, { exact: true });
  if (error) return refuse(response, 400, error);
  if (!Array.isArray(value.scopes) || value.scopes.some((scope) => !consent.scopes.includes(scope))) {
    return refuse(response, 400, 'scopes must be among those asked');
  }
  if (value.allow && !value.scopes.includes('library:read')) return refuse(response, 400, 'library:read is needed');
  consent.decided = true;
  state.decisions.push({ uid, ...value });
  sendJson(response, 200, { redirectTo: `${consent.redirect}?${value.allow ? 'code=granted' : 'error=access_denied'}` });
});

route('GET', /^\/api\/auth\/tv\/code\/([^/]+)$/, (request, response, { match }) => {
  const name = state.tvCodes[decodeURIComponent(match[1])];
  if (!name) return refuse(response, 404, 'That code is not right. Check the TV and try again.');
  sendJson(response, 200, { deviceName: name });
});
for (const decision of ['approve', 'deny']) {
  route('POST', `/api/auth/tv/${decision}`, (request, response, { body }) => {
    const { value, error } = jsonObject(request, body, { code: { type: 'string' } }, { exact: true });
    if (error) return refuse(response, 400, error);
    if (!state.tvCodes[value.code]) return refuse(response, 404, 'That code has expired');
    delete state.tvCodes[value.code];
    state.tv.push({ code: value.code, decision });
    sendJson(response, 200, { ok: true });
  });
}

addControl('POST', '/__control/devices', (request, response, json) => {
  const change = json();
  for (const name of ['devices', 'assistants', 'mcpUrl', 'tvCodes']) if (name in change) state[name] = change[name];
  if (change.consents) Object.assign(state.consents, change.consents);
  sendJson(response, 200, { ok: true });
});
addControl('GET', '/__control/devices', (request, response) =>
  sendJson(response, 200, { devices: state.devices, assistants: state.assistants, decisions: state.decisions, tv: state.tv }));
