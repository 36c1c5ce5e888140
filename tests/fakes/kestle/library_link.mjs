// POST /api/library/link: which of the given files the account already holds, byte for byte
// ("hash": same SHA-256, and the same size unless the size sent is 0) or as a near copy (same
// album and title, the same track and disc numbers, a duration within 2 s: how "tags").
import { jsonObject, refuse, route, sendJson } from './service.mjs';
import { heldFiles } from './held_files.mjs';

const MEMBERS = {
  sha256: 'string', size: 'integer', album: 'string', title: 'string',
  trackNo: 'integer-or-null', disc: 'integer-or-null', duration: 'number-or-null',
};

function fileProblem(file) {
  if (file === null || typeof file !== 'object' || Array.isArray(file)) return 'Each file is an object';
  for (const name of Object.keys(file)) if (!(name in MEMBERS)) return `Unknown member ${name}`;
  if (typeof file.sha256 !== 'string' || !/^[0-9a-f]{64}$/.test(file.sha256)) return 'sha256 must be 64 lower-case hex digits';
  if (!Number.isInteger(file.size)) return 'size must be an integer';
  for (const [name, type] of Object.entries(MEMBERS)) {
    if (!(name in file) || name === 'sha256' || name === 'size') continue;
    const value = file[name];
    if (type === 'string' && typeof value !== 'string') return `${name} must be a string`;
    if (type === 'integer-or-null' && value !== null && !Number.isInteger(value)) return `${name} must be an integer or null`;
    if (type === 'number-or-null' && value !== null && typeof value !== 'number') return `${name} must be a number or null`;
  }
  return null;
}

function nearCopy(file) {
  if (!('album' in file) || !('title' in file)) return null;
  for (const held of heldFiles.values()) {
    if (held.album !== file.album || held.title !== file.title) continue;
    if ((held.trackNo ?? null) !== (file.trackNo ?? null) || (held.disc ?? null) !== (file.disc ?? null)) continue;
    if (typeof held.duration !== 'number' || typeof file.duration !== 'number') continue;
    if (Math.abs(held.duration - file.duration) <= 2) return held;
  }
  return null;
}

route('POST', '/api/library/link', (request, response, { body }) => {
  const read = jsonObject(request, body, { files: { type: 'object' } }, { exact: true });
  if (read.error) return refuse(response, 400, read.error);
  const { files } = read.value;
  if (!Array.isArray(files)) return refuse(response, 400, 'files must be a list');
  if (files.length > 1000) return refuse(response, 400, 'At most 1000 files at a time');
  const links = [];
  for (const file of files) {
    const problem = fileProblem(file);
    if (problem) return refuse(response, 400, problem);
    const held = heldFiles.get(file.sha256);
    if (held && (file.size === 0 || file.size === held.size)) {
      // A held file may be scripted to answer another kind ("how"), as the service does for copies it
      // only matched by their tags.
      links.push({ sha256: file.sha256, trackId: held.trackId, albumId: held.albumId, how: held.how ?? 'hash' });
      continue;
    }
    const near = nearCopy(file);
    if (near) links.push({ sha256: file.sha256, trackId: near.trackId, albumId: near.albumId, how: 'tags' });
  }
  sendJson(response, 200, { links });
});
