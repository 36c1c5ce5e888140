// The files the account's Kestle holds, by SHA-256: what the link request and the uploads' final
// answers ("skipped") look up. Filled by finished uploads and by /__control/held.
import { addControl, sendJson } from './service.mjs';

export const heldFiles = new Map(); // sha256 -> {sha256, size, trackId, albumId, album, title, trackNo, disc, duration}
let nextId = 1;
export function newServiceId(prefix) {
  return `${prefix}${nextId++}`;
}

export function holdFile(file) {
  heldFiles.set(file.sha256, file);
  return file;
}

// POST /__control/held {sha256, size, trackId?, albumId?, album?, title?, trackNo?, disc?, duration?, how?}
addControl('POST', '/__control/held', (request, response, json) => {
  const file = json();
  holdFile({ trackId: newServiceId('trk-held-'), albumId: newServiceId('alb-held-'), ...file });
  sendJson(response, 200, { ok: true });
});
addControl('GET', '/__control/held', (request, response) => sendJson(response, 200, [...heldFiles.values()]));
