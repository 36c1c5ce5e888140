// The service's nightly backup: its status for everyone, and the operator's recent runs and
// "back up now". A started run is running for the next two reads of the status, then finishes.
//
//   GET  /api/settings/backup            {configured, lastRun, lastOkAt, nextRunAt, sameDevice}
//   GET  /api/admin/backup/runs?limit=N  {runs} (administrators; see admin.mjs for the 403)
//   POST /api/admin/backup/run           exactly {}: 409 code backup_running, 409 code backup_disabled
// Control: POST /__control/backup {configured?, sameDevice?, failNext?}
import { addControl, jsonObject, refuse, route, sendJson } from './service.mjs';

const state = { configured: true, sameDevice: false, failNext: false, runs: [], readsLeft: 0 };

function tick() {
  const last = state.runs[0];
  if (last?.status !== 'running') return;
  last.filesCopied += 40;
  last.bytesCopied += 40 * 5_000_000;
  if (state.readsLeft-- > 0) return;
  last.finishedAt = new Date().toISOString();
  if (state.failNext) {
    Object.assign(last, { status: 'failed', errorCount: 2, problems: [{ reason: 'Unreadable file', files: 2, hint: 'Upload them again.' }], errors: 'a.flac: EIO\nb.flac: EIO' });
    state.failNext = false;
  } else last.status = 'ok';
}

route('GET', '/api/settings/backup', (request, response, { user }) => {
  tick();
  const last = state.runs[0] ?? null;
  const shown = last && !user.isAdmin ? { ...last, errors: undefined } : last;
  const lastOk = state.runs.find((run) => run.status === 'ok');
  sendJson(response, 200, {
    configured: state.configured, lastRun: shown, lastOkAt: lastOk?.finishedAt ?? null,
    nextRunAt: state.configured ? '2026-12-16T03:00:00Z' : null, sameDevice: state.sameDevice,
  });
});

route('GET', '/api/admin/backup/runs', (request, response, { query }) => {
  const limit = Number(new URLSearchParams(query ?? '').get('limit') ?? 5);
  if (!Number.isInteger(limit) || limit < 1 || limit > 50) return refuse(response, 400, 'limit must be 1 to 50');
  sendJson(response, 200, { runs: state.runs.slice(0, limit).map(({ problems, errors, ...run }) => run) });
});

route('POST', '/api/admin/backup/run', (request, response, { body }) => {
  const { error } = jsonObject(request, body, {}, { exact: true });
  if (error) return refuse(response, 400, error);
  if (!state.configured) return sendJson(response, 409, { error: 'No backup target', code: 'backup_disabled' });
  if (state.runs[0]?.status === 'running') return sendJson(response, 409, { error: 'Already running', code: 'backup_running' });
  state.runs.unshift({ id: `run${state.runs.length + 1}`, status: 'running', filesCopied: 0, bytesCopied: 0, errorCount: 0, startedAt: new Date().toISOString(), finishedAt: null });
  state.readsLeft = 2;
  sendJson(response, 200, { ok: true });
});

addControl('POST', '/__control/backup', (request, response, json) => {
  const change = json();
  for (const name of ['configured', 'sameDevice', 'failNext']) if (name in change) state[name] = change[name];
  sendJson(response, 200, { ok: true });
});
