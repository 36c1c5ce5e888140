// What the player asks of the service: play reports, radio top-ups, lyrics with scripted answers,
// and converted streams (see media.mjs). Strict like the service: bodies and queries are checked
// member by member, and what it would refuse is refused.
//
//   POST /api/plays                   exactly {trackId: text, submission: bool[, stage: "play"|"listen"]}
//   GET  /api/radio?KIND=ID[&exclude=A,B]   one seed (track, album or artist) the catalog knows
//                                     (404 otherwise: the service can't know a local id); {name,
//                                     tracks} of the catalog, the seed track first, without the
//                                     excluded ids
//   GET|PUT|DELETE /api/library/tracks/ID/lyrics, POST …/lyrics/lookup   the lyrics answer; PUT
//                                     takes exactly {synced, plain}, one text and one null
// Control:
//   POST /__control/lyrics     {trackId, answers: [A, …]}: each GET and lookup takes the next
//                              answer, the last one stays; A is a lyrics answer, or {fail: {status,
//                              code, error}} for a refusal
//   POST /__control/converted  {id, quality, format, file}: the track's converted stream
import { readFileSync } from 'node:fs';
import { addControl, catalogTrack, jsonObject, refuse, route, sendJson, tracksById, albums, trackRecord } from './service.mjs';

const SEED_KINDS = ['track', 'album', 'artist'];
const NONE = { status: 'none', source: null, instrumental: false, synced: [], plain: null, lrc: null };

route('POST', '/api/plays', (request, response, { body }) => {
  const checked = jsonObject(request, body, {
    trackId: { type: 'string' }, submission: { type: 'boolean' }, stage: { type: 'string', optional: true },
  }, { exact: true });
  if (checked.error) return refuse(response, 400, checked.error);
  const { stage, submission } = checked.value;
  if (stage !== undefined && stage !== 'play' && stage !== 'listen') return refuse(response, 400, 'stage must be play or listen');
  if (stage !== undefined && !submission) return refuse(response, 400, 'A stage comes with a submission');
  sendJson(response, 200, { ok: true });
});

route('GET', '/api/radio', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  const names = [...params.keys()];
  const seeds = names.filter((name) => SEED_KINDS.includes(name));
  if (seeds.length !== 1 || names.some((name) => name !== 'exclude' && !SEED_KINDS.includes(name))) {
    return refuse(response, 400, 'Give one seed: track, album or artist');
  }
  if (params.getAll('exclude').length > 1) return refuse(response, 400, 'One exclude list');
  const kind = seeds[0];
  const seed = params.get(kind);
  const all = albums.flatMap((album) => album.tracks.map((track) => trackRecord(album, track)));
  const named = {
    track: () => all.find((track) => track.id === seed)?.title,
    album: () => albums.find((album) => album.id === seed)?.name,
    artist: () => albums.find((album) => album.artistId === seed || album.artist === seed)?.artist,
  }[kind]();
  if (named === undefined) return refuse(response, 404, 'No such radio');
  const excluded = new Set((params.get('exclude') ?? '').split(',').filter(Boolean));
  const seedFirst = kind === 'track' ? [...all.filter((t) => t.id === seed), ...all.filter((t) => t.id !== seed)] : all;
  sendJson(response, 200, { name: named, tracks: seedFirst.filter((track) => !excluded.has(track.id)) });
});

// ---- Lyrics ----

const lyrics = new Map(); // track id -> {answers: [...], stored: answer | null}

function nextAnswer(id) {
  const entry = lyrics.get(id);
  if (!entry) return NONE;
  if (entry.stored) return entry.stored;
  return entry.answers.length > 1 ? entry.answers.shift() : entry.answers[0] ?? NONE;
}

function answerWith(response, answer) {
  if (answer.fail) return sendJson(response, answer.fail.status, { error: answer.fail.error, code: answer.fail.code });
  sendJson(response, 200, answer);
}

const LYRICS = /^\/api\/library\/tracks\/([^/]+)\/lyrics$/;
const known = (id) => tracksById.has(id) || catalogTrack(id) !== null;

route('GET', LYRICS, (request, response, { match }) => {
  const id = decodeURIComponent(match[1]);
  if (!known(id)) return refuse(response, 404, 'No such track');
  answerWith(response, nextAnswer(id));
});

route('PUT', LYRICS, (request, response, { match, body }) => {
  const id = decodeURIComponent(match[1]);
  if (!known(id)) return refuse(response, 404, 'No such track');
  const checked = jsonObject(request, body, { synced: { type: 'object' }, plain: { type: 'object' } }, { exact: true });
  // Exactly one of the two is text; jsonObject's "object" lets null through, so texts are checked here.
  let value = checked.value;
  if (checked.error) {
    try {
      value = JSON.parse(body.toString('utf8'));
    } catch {
      return refuse(response, 400, checked.error);
    }
  }
  const keys = value && typeof value === 'object' ? Object.keys(value).sort().join(',') : '';
  const texts = [value?.synced, value?.plain].filter((part) => typeof part === 'string');
  const nulls = [value?.synced, value?.plain].filter((part) => part === null);
  if (keys !== 'plain,synced' || texts.length !== 1 || nulls.length !== 1) {
    return refuse(response, 400, 'Send {synced, plain} with one of them null');
  }
  const stored = { status: 'ready', source: 'manual', instrumental: false, synced: [], plain: value.plain, lrc: value.synced };
  lyrics.set(id, { answers: [], stored });
  sendJson(response, 200, stored);
});

route('DELETE', LYRICS, (request, response, { match }) => {
  const id = decodeURIComponent(match[1]);
  if (!known(id)) return refuse(response, 404, 'No such track');
  const removed = { ...NONE, source: 'manual' };
  lyrics.set(id, { answers: [], stored: removed });
  sendJson(response, 200, removed);
});

route('POST', /^\/api\/library\/tracks\/([^/]+)\/lyrics\/lookup$/, (request, response, { match }) => {
  const id = decodeURIComponent(match[1]);
  if (!known(id)) return refuse(response, 404, 'No such track');
  answerWith(response, nextAnswer(id));
});

addControl('POST', '/__control/lyrics', (request, response, json) => {
  const { trackId, answers } = json();
  if (typeof trackId !== 'string' || !Array.isArray(answers)) return refuse(response, 400, 'Give trackId and answers');
  lyrics.set(trackId, { answers: [...answers], stored: null });
  sendJson(response, 200, { ok: true });
});

// ---- Converted streams ----

export const CONVERSIONS = ['original/flac', 'data-saver/opus', 'data-saver/aac', '320/mp3', '256/aac'];

addControl('POST', '/__control/converted', (request, response, json) => {
  const { id, quality, format, file } = json();
  const track = tracksById.get(id);
  if (!track || !CONVERSIONS.includes(`${quality}/${format}`)) return refuse(response, 400, 'No such track or conversion');
  track.converted = { ...track.converted, [`${quality}/${format}`]: readFileSync(file) };
  sendJson(response, 200, { ok: true });
});
