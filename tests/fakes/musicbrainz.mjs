// A fake of the MusicBrainz web service's disc-id lookup, on 127.0.0.1 with a port of its own.
//
//   node musicbrainz.mjs [--port N]
//
// Strict like the real service: only GET /ws/2/discid/{id} with exactly the query
// "toc={toc}&cdstubs=no&inc=artist-credits+labels+recordings+release-groups+isrcs+genres&fmt=json"
// (a literal "+" everywhere); 400 when the query differs or `toc` doesn't give that disc id, 403
// without the ripper's User-Agent, 503 for a request under 1.1 s after the previous one, 404 for a
// disc it doesn't know. Known discs (below, keyed by their toc) answer realistic releases: an
// Enhanced CD with label info, genres, join phrases, non-ASCII names and a last track without an
// artist credit of its own (credited as the release is), the second disc of a two-disc set, and a
// "Hybrid SACD" close match.
// Control endpoints (tests/fakes/own_fake.mjs) besides the shared log, reset and faults:
//   POST /__control/script  answers for the next lookups, in order: [A, …], each
//                           {status, body?} | {kind: "drop"} | {kind: "delay", ms} (then the real
//                           answer) | {kind: "hang"} | {kind: "big", mib} (that many MiB of valid
//                           JSON) | {kind: "nesting", mib} (an unlisted member opening that many
//                           MiB of arrays)
//                           | {kind: "truncated"} | {kind: "malformed"}
//   GET  /__control/times   the arrival time of every lookup in ms (monotonic)
import { createHash } from 'node:crypto';
import { createFake, sendBytes, sendJson } from './own_fake.mjs';

const USER_AGENT = 'SonvellaCDRipper/0.3.0 ( https://sonvella.com/cd-ripper )';
const QUERY = /^toc=([0-9]+(?:\+[0-9]+)*)&cdstubs=no&inc=artist-credits\+labels\+recordings\+release-groups\+isrcs\+genres&fmt=json$/;
const PACING_MS = 1100;

// MusicBrainz's disc id of a toc text "first+last+leadout+offset…".
export function discIdOfToc(toc) {
  const numbers = toc.split('+').map(Number);
  const [first, last, leadout, ...offsets] = numbers;
  if (numbers.length < 4 || last < first || offsets.length !== last - first + 1) return null;
  const hex = (value, width) => value.toString(16).toUpperCase().padStart(width, '0');
  let text = hex(first, 2) + hex(last, 2) + hex(leadout, 8);
  for (let track = 1; track <= 99; track++) {
    const index = track - first;
    text += hex(index >= 0 && index < offsets.length ? offsets[index] : 0, 8);
  }
  return createHash('sha1').update(text, 'ascii').digest('base64').replace(/\+/g, '.').replace(/\//g, '_').replace(/=/g, '-');
}

const credit = (name, id, joinphrase = '', sortName = name) => ({
  name, joinphrase, artist: { id, name, 'sort-name': sortName, disambiguation: '', type: 'Person' },
});
const track = (id, title, recording, isrcs, credits, number) => ({
  id, title, number: String(number), position: number, length: 180000 + number, 'artist-credit': credits,
  recording: { id: recording, title, length: 180000 + number, video: false, isrcs, 'first-release-date': '2001-05-07' },
});

// The Enhanced CD "enhanced": three audio tracks of 13500, 15000 and 9037 sectors, then a data session.
const ENHANCED_TOC = '1+3+37687+150+13650+28650';
const AEGIR = credit('Ægir Þórsson', '6f1e2a54-3c1b-4a8e-9d0e-1f2a3b4c5d6e', ' & ', 'Þórsson, Ægir');
const NORA = credit('Nora Lindqvist', '0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d', '', 'Lindqvist, Nora');
function enhancedReleases(discId) {
  const tracks = [
    track('a1111111-1111-4111-8111-111111111111', 'Kaldur Vetur', 'b1111111-1111-4111-8111-111111111111', ['ISXX10100001'], [AEGIR, NORA], 1),
    track('a2222222-2222-4222-8222-222222222222', 'Sólin "Rís"', 'b2222222-2222-4222-8222-222222222222', [], [NORA], 2),
    track('a3333333-3333-4333-8333-333333333333', 'Hljóð\\Þögn', 'b3333333-3333-4333-8333-333333333333', ['ISXX10100003', 'ISXX10100004'], [], 3),
  ];
  const group = {
    id: 'c0ffee00-1234-4abc-8def-0123456789ab', title: 'Norðurljós', 'primary-type': 'Album', 'secondary-types': [],
    'first-release-date': ' 2001-05-07 ', genres: [{ name: 'art pop', count: 5, id: 'g1', disambiguation: '' }],
  };
  return [
    { // a close match: same track count on a Hybrid SACD, without this disc id
      id: '5ac00000-0000-4000-8000-00000000sacd', title: 'Norðurljós (SACD)', status: 'Official', date: '2003',
      country: 'DE', barcode: null, quality: 'normal', 'text-representation': { language: 'isl', script: 'Latn' },
      'artist-credit': [AEGIR, NORA], 'label-info': [], 'release-group': group,
      media: [{ position: 1, title: null, format: 'Hybrid SACD', 'track-count': 3, discs: [], tracks }],
      'cover-art-archive': { artwork: false, count: 0, front: false, back: false, darkened: false }, genres: [],
    },
    {
      id: 'e0000000-0000-4000-8000-0000000e0001', title: 'Norðurljós', status: 'Official', date: '2001-05-07',
      country: 'IS', barcode: ' 5099750012345 ', quality: 'high', packaging: 'Jewel Case',
      'text-representation': { language: 'isl', script: 'Latn' },
      'artist-credit': [AEGIR, NORA],
      'label-info': [
        { 'catalog-number': '   ', label: { id: 'l1', name: 'Bræðslan Records', 'label-code': null } },
        { 'catalog-number': ' BR-0042 ', label: null },
      ],
      'release-group': group,
      media: [{
        position: 1, title: '', format: 'Enhanced CD', 'format-id': 'x', 'track-count': 3, 'track-offset': 0,
        discs: [{ id: 'someOtherDiscIdxxxxxxxxxxxx-', sectors: 54937, offsets: [150] }, { id: discId, sectors: 54937, 'offset-count': 3 }],
        tracks,
      }],
      'cover-art-archive': { artwork: true, count: 2, front: true, back: true, darkened: false },
      genres: [{ name: 'electronic', count: 5, id: 'g2', disambiguation: '' }, { name: '   ', count: 9, id: 'g3', disambiguation: '' }],
      tags: [{ name: 'nested', count: 1, extra: { deeper: [[{ a: [1, 2, { b: null }] }]] } }],
    },
    { // the second disc of a two-disc set, exact
      id: 'd15c0002-0000-4000-8000-000000000002', title: 'Norðurljós (Deluxe)', status: 'Official', date: '2011',
      country: 'XE', barcode: '', 'artist-credit': [credit('Ægir Þórsson', AEGIR.artist.id)],
      'label-info': [{ 'catalog-number': 'BR-0042D', label: { id: 'l1', name: 'Bræðslan Records' } }],
      'release-group': { ...group, genres: [{ name: 'ambient', count: 7 }] },
      media: [
        { position: 1, format: 'CD', discs: [{ id: 'firstDiscOfTheSetxxxxxxxxxx-' }], tracks: [...tracks, ...tracks] },
        { position: 2, title: ' Bonus ', format: 'CD', discs: [{ id: discId }], tracks },
        { position: 3, format: 'DVD-Video', discs: [], tracks: [] },
      ],
      'cover-art-archive': { front: false }, genres: [],
    },
    { // a vinyl of the same tracks: no fitting medium
      id: 'f1000000-0000-4000-8000-0000000f1001', title: 'Norðurljós (LP)', 'artist-credit': [],
      media: [{ position: 1, format: '12" Vinyl', discs: [], tracks }],
    },
  ];
}

const DISCS = new Map([[ENHANCED_TOC, enhancedReleases]]);

let script = [];
let times = [];
const fake = createFake({ onReset: () => { script = []; times = []; } });

fake.control('POST', '/__control/script', (request, response, { body }) => {
  script.push(...JSON.parse(body.toString('utf8')));
  sendJson(response, 200, { ok: true });
});
fake.control('GET', '/__control/times', (request, response) => sendJson(response, 200, times));

function errorJson(response, status, text) {
  sendJson(response, status, { error: text, help: 'For usage, please see: https://musicbrainz.org/development/mmd' });
}

// An unlisted member opening that many MiB of arrays, never closed.
function nested(mib) {
  return Buffer.from(`{"releases":[],"x":${'['.repeat(mib * 1024 * 1024)}`);
}

function big(mib) {
  const filler = JSON.stringify({ id: 'x', title: 'y'.repeat(1000) });
  const count = Math.ceil(mib * 1024 * 1024 / filler.length);
  return Buffer.from(`{"unlisted":[${Array(count).fill(filler).join(',')}],"releases":[]}`);
}

function answer(request, response, id, toc) {
  const releasesOf = DISCS.get(toc);
  if (!releasesOf) return errorJson(response, 404, 'Not Found');
  const releases = releasesOf(id);
  sendJson(response, 200, { id, sectors: 0, 'offset-count': releases.length, offsets: [], releases });
}

fake.route('GET', /^\/ws\/2\/discid\/([^/]+)$/, (request, response, { query, match }) => {
  const now = Number(process.hrtime.bigint() / 1_000_000n);
  const previous = times.at(-1);
  times.push(now);
  if (request.headers['user-agent'] !== USER_AGENT) return errorJson(response, 403, 'Your requests are blocked: no proper User-Agent');
  if (previous !== undefined && now - previous < PACING_MS)
    return errorJson(response, 503, 'Your requests are exceeding the allowable rate limit.');
  const parsed = QUERY.exec(query ?? '');
  if (!parsed) return errorJson(response, 400, 'Invalid query');
  const id = match[1];
  if (discIdOfToc(parsed[1]) !== id) return errorJson(response, 400, 'Invalid TOC for this disc id');
  const step = script.shift();
  if (!step) return answer(request, response, id, parsed[1]);
  if (step.status !== undefined) return sendBytes(response, step.status, Buffer.from(step.body ?? ''), 'application/json');
  switch (step.kind) {
    case 'drop': return request.socket.destroy();
    case 'hang': return undefined;
    case 'delay': return setTimeout(() => answer(request, response, id, parsed[1]), step.ms);
    case 'big': return sendBytes(response, 200, big(step.mib), 'application/json');
    case 'nesting': return sendBytes(response, 200, nested(step.mib), 'application/json');
    case 'malformed': return sendBytes(response, 200, Buffer.from('{"releases":[{"id":"x","title":'), 'application/json');
    case 'truncated': {
      const body = Buffer.from(JSON.stringify({ releases: enhancedReleases(id) }));
      response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': body.length });
      response.write(body.subarray(0, body.length >> 1));
      return setTimeout(() => response.socket.destroy(), 20);
    }
    default: throw new Error(`unknown step ${JSON.stringify(step)}`);
  }
});

fake.listen();
