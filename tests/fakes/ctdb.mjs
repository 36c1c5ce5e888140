// A fake of the CUETools database's lookup endpoint, on 127.0.0.1 with a port of its own.
//
//   node ctdb.mjs [--port N]
//
// Strict like the real endpoint: only GET /lookup2.php with exactly the query
// "version=3&ctdb=1&fuzzy=1&metadata=none&toc={toc}" (toc: digits, "-" and ":") and the ripper's
// User-Agent (400 and 403 otherwise). Answers XML whose `entry` elements are the rips it knows for
// that toc's layout: for the Enhanced CD of tests/fakes/musicbrainz.mjs two of its layout (one
// shifted by 150 sectors), one of another track count, one of the audio alone (its lead-out where
// the audio ends: the data track's start less 11,400) and one whose data track ends elsewhere, as
// the real database holds such discs; other tocs an empty <ctdb/>.
// Control endpoints (tests/fakes/own_fake.mjs) besides the shared log, reset and faults:
//   POST /__control/entries  {toc, entries: [{id, crc32, toc, confidence, trackcrcs}]} replaces
//                            the rips known for that toc
//   POST /__control/script   answers for the next lookups: [{status} | {kind: "hang"} |
//                            {kind: "oversize"} (11 MiB) | {kind: "garbage"}]
import { createFake, sendBytes, sendJson } from './own_fake.mjs';

const USER_AGENT = 'SonvellaCDRipper/0.3.0 ( https://sonvella.com/cd-ripper )';
const QUERY = /^version=3&ctdb=1&fuzzy=1&metadata=none&toc=([0-9:-]+)$/;
const ENHANCED_TOC = '0:13500:28500:-48937:54937';

const defaults = () => new Map([[ENHANCED_TOC, [
  { id: '1184920', crc32: '2b4cd8b2', toc: '0:13500:28500:-48937:54937', confidence: 4, trackcrcs: '0a0b0c0d 01020304 a1b2c3d4' },
  { id: '1184921', crc32: '00a1b2c3', toc: '150:13650:28650:-49087:55087', confidence: 9, trackcrcs: 'ffffffff 00000001 12345678' },
  { id: '1184922', crc32: '11111111', toc: '0:13500:20000:28500:54937', confidence: 30, trackcrcs: '1 2 3 4' },
  { id: '1184923', crc32: '22222222', toc: '0:13500:28500:37537', confidence: 7, trackcrcs: '' },
  { id: '1184924', crc32: '33333333', toc: '0:13500:28500:-48937:55012', confidence: 2, trackcrcs: '0a0b0c0d 01020304 a1b2c3d4 5' },
]]]);
let known = defaults();
let script = [];
const fake = createFake({ onReset: () => { known = defaults(); script = []; } });

fake.control('POST', '/__control/entries', (request, response, { body }) => {
  const { toc, entries } = JSON.parse(body.toString('utf8'));
  known.set(toc, entries);
  sendJson(response, 200, { ok: true });
});
fake.control('POST', '/__control/script', (request, response, { body }) => {
  script.push(...JSON.parse(body.toString('utf8')));
  sendJson(response, 200, { ok: true });
});

function xml(entries) {
  const lines = entries.map((e) =>
    `  <entry confidence="${e.confidence}" crc32="${e.crc32}" hasparity="/parity/${e.id}" id="${e.id}" npar="8" stride="5880" toc="${e.toc}" trackcrcs="${e.trackcrcs}"/>`);
  return `<?xml version="1.0" encoding="utf-8"?>\n<ctdb xmlns="http://db.cuetools.net/ns/mmd-1.0#" xmlns:ext="http://musicbrainz.org/ns/ext#-2.0">\n${lines.join('\n')}\n</ctdb>\n`;
}

fake.route('GET', '/lookup2.php', (request, response, { query }) => {
  if (request.headers['user-agent'] !== USER_AGENT) return sendBytes(response, 403, Buffer.from('Forbidden'), 'text/plain');
  const parsed = QUERY.exec(query ?? '');
  if (!parsed) return sendBytes(response, 400, Buffer.from('Bad Request'), 'text/plain');
  const step = script.shift();
  if (step?.status !== undefined) return sendBytes(response, step.status, Buffer.from(`status ${step.status}`), 'text/plain');
  if (step?.kind === 'hang') return undefined;
  if (step?.kind === 'garbage') return sendBytes(response, 200, Buffer.from('\u0000\u00ff<<entry id=>>&&'), 'text/xml');
  if (step?.kind === 'oversize') {
    const entry = xml(known.get(parsed[1]) ?? []);
    return sendBytes(response, 200, Buffer.from(entry + ' '.repeat(11 * 1024 * 1024)), 'text/xml');
  }
  sendBytes(response, 200, Buffer.from(xml(known.get(parsed[1]) ?? [])), 'text/xml; charset=utf-8');
});

fake.listen();
