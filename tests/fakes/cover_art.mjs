// A fake of the Cover Art Archive, on 127.0.0.1 with a port of its own, and its image host on
// 127.0.0.2 (another host, as the archive's images live elsewhere).
//
//   node cover_art.mjs [--port N]
//
// Prints {"port": N, "imagePort": M} first. The archive answers only GET of the five paths
// /release/{id}/front-1200, /release/{id}/front-500, /release/{id}/front,
// /release-group/{id}/front-1200 and /release-group/{id}/front (any other path or method: 400,
// an address without an image: 404). An image answers 307 to the image host, whose chain of
// further 307s has the scripted length before the bytes; the image host logs every request with
// the Authorization and Cookie it was sent.
// Images (set per path with /__control/covers; ids as they arrive, percent-encoded or not):
//   "png", "baseline", "progressive" (real files made with ffmpeg and jpegtran), "page" (an HTML
//   page), "huge" (31 MiB that begin like a JPEG).
// Control endpoints (tests/fakes/own_fake.mjs) besides the shared log, reset and faults:
//   POST /__control/covers  {path: image, …} added to the images served
//   POST /__control/chain   {length}: how many redirects an image takes in all (default 1)
//   GET  /__control/images  the image host's log: [{path, authorization, cookie}]
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createFake, sendBytes, sendJson } from './own_fake.mjs';

const here = join(dirname(fileURLToPath(import.meta.url)), 'cover_art');
const FILES = {
  png: ['image/png', readFileSync(join(here, 'front.png'))],
  baseline: ['image/jpeg', readFileSync(join(here, 'baseline.jpg'))],
  progressive: ['image/jpeg', readFileSync(join(here, 'progressive.jpg'))],
  page: ['text/html', Buffer.from('<!doctype html><title>Cover Art Archive</title><p>Not an image')],
};
function huge() {
  const bytes = Buffer.alloc(31 * 1024 * 1024);
  FILES.baseline[1].copy(bytes);
  return bytes;
}
const PATHS = /^\/(release|release-group)\/([^/]+)\/(front-1200|front-500|front)$/;

const DEFAULT_COVERS = {
  // the Enhanced CD's release has its own front
  '/release/e0000000-0000-4000-8000-0000000e0001/front-1200': 'baseline',
  // the two-disc set has only its release group's
  '/release-group/c0ffee00-1234-4abc-8def-0123456789ab/front-1200': 'png',
};
let covers = { ...DEFAULT_COVERS };
let chainLength = 1;
let images = [];
const fake = createFake({ onReset: () => { covers = { ...DEFAULT_COVERS }; chainLength = 1; images = []; } });

fake.control('POST', '/__control/covers', (request, response, { body }) => {
  Object.assign(covers, JSON.parse(body.toString('utf8')));
  sendJson(response, 200, { ok: true });
});
fake.control('POST', '/__control/chain', (request, response, { body }) => {
  chainLength = JSON.parse(body.toString('utf8')).length;
  sendJson(response, 200, { ok: true });
});
fake.control('GET', '/__control/images', (request, response) => sendJson(response, 200, images));

let imagePort = 0;
fake.route('GET', PATHS, (request, response, { match }) => {
  const image = covers[match[0]];
  if (!image) return sendBytes(response, 404, Buffer.from('Not Found'), 'text/plain');
  const left = chainLength - 1;
  response.writeHead(307, { Location: `http://127.0.0.2:${imagePort}/img/${left}/${image}`, 'Content-Length': 0 });
  response.end();
});
for (const method of ['GET', 'POST', 'PUT', 'DELETE', 'HEAD'])
  fake.route(method, /.*/, (request, response) => sendBytes(response, 400, Buffer.from('Bad Request'), 'text/plain'));

// The image host: /img/{redirects left}/{image}.
const imageHost = createServer((request, response) => {
  images.push({ path: request.url, authorization: request.headers.authorization ?? null, cookie: request.headers.cookie ?? null });
  const parsed = /^\/img\/(\d+)\/(\w+)$/.exec(request.url);
  if (request.method !== 'GET' || !parsed) return sendBytes(response, 400, Buffer.from('Bad Request'), 'text/plain');
  const left = Number(parsed[1]);
  if (left > 0) {
    response.writeHead(307, { Location: `/img/${left - 1}/${parsed[2]}`, 'Content-Length': 0 });
    return response.end();
  }
  if (parsed[2] === 'huge') return sendBytes(response, 200, huge(), 'image/jpeg');
  const [type, bytes] = FILES[parsed[2]];
  sendBytes(response, 200, bytes, type);
});
imageHost.listen(0, '127.0.0.2', () => {
  imagePort = imageHost.address().port;
  const log = console.log;
  // The frame prints {"port": N}; the image host's port goes on the same first line.
  console.log = (line, ...rest) => {
    console.log = log;
    const parsed = JSON.parse(line);
    log(JSON.stringify({ ...parsed, imagePort }), ...rest);
  };
  fake.listen();
});
