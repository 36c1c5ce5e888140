// Listening statistics and the assistants' mixes.
//
//   GET /api/stats/listening?tz=ZONE&period=P           the summary: {total, streak, buckets, topAlbum}
//   GET /api/stats/listening/details?tz=ZONE&period=P   the details: {albums, hours, formats, …}
//       `tz` (a zone name) and `period` (week, month, year or all) are required, nothing else
//   GET /api/assistant-mixes/ID                         {id, title, madeBy, expiresAt, tracks} of
//                                                       the catalog's tracks; 404 for another id
// Control:
//   POST /__control/listening  {PERIOD: {summary?, details?}, …}: the answers of each period
//                              (an empty summary and no details until set)
//   POST /__control/assistant-mixes  {mixes: [{id, title, madeBy, expiresAt, trackIds}]}
import { addControl, catalogTrack, refuse, route, sendJson } from './service.mjs';

const PERIODS = ['week', 'month', 'year', 'all'];
const EMPTY_SUMMARY = { total: { seconds: 0, plays: 0 }, streak: 0, buckets: [], topAlbum: null };
const EMPTY_DETAILS = {
  albums: 0, hours: Array(24).fill(0), formats: { hires: 0, cd: 0, lossy: 0 }, genres: [], decades: [],
  year: null, calendar: [], topArtists: [], topTracks: [], topAlbums: [],
};

let byPeriod = {};
let mixes = new Map();

// The period of a well-formed query, or a refusal.
function periodOf(query, response) {
  const params = new URLSearchParams(query ?? '');
  const names = [...params.keys()];
  if (names.some((name) => name !== 'tz' && name !== 'period') || names.length !== new Set(names).size) {
    refuse(response, 400, 'Only tz and period');
    return null;
  }
  const tz = params.get('tz');
  if (!tz || !/^[A-Za-z0-9_+\-/]+$/.test(tz)) {
    refuse(response, 400, 'Say which time zone');
    return null;
  }
  const period = params.get('period');
  if (!PERIODS.includes(period)) {
    refuse(response, 400, 'period must be week, month, year or all');
    return null;
  }
  return period;
}

route('GET', '/api/stats/listening', (request, response, { query }) => {
  const period = periodOf(query, response);
  if (period) sendJson(response, 200, byPeriod[period]?.summary ?? EMPTY_SUMMARY);
});

route('GET', '/api/stats/listening/details', (request, response, { query }) => {
  const period = periodOf(query, response);
  if (period) sendJson(response, 200, byPeriod[period]?.details ?? EMPTY_DETAILS);
});

route('GET', /^\/api\/assistant-mixes\/([^/]+)$/, (request, response, { match, query }) => {
  if (query) return refuse(response, 400, 'A mix takes no parameters');
  const mix = mixes.get(decodeURIComponent(match[1]));
  if (!mix) return refuse(response, 404, 'No such mix');
  const { trackIds, ...rest } = mix;
  sendJson(response, 200, { ...rest, tracks: trackIds.map(catalogTrack).filter(Boolean) });
});

addControl('POST', '/__control/listening', (request, response, json) => {
  const value = json();
  if (Object.keys(value).some((period) => !PERIODS.includes(period))) return refuse(response, 400, 'Unknown period');
  byPeriod = value;
  sendJson(response, 200, { ok: true });
});

addControl('POST', '/__control/assistant-mixes', (request, response, json) => {
  const { mixes: list } = json();
  if (!Array.isArray(list) || !list.every((mix) => typeof mix.id === 'string' && Array.isArray(mix.trackIds))) {
    return refuse(response, 400, 'Mixes need ids and trackIds');
  }
  mixes = new Map(list.map((mix) => [mix.id, mix]));
  sendJson(response, 200, { ok: true });
});
