// Edits of online albums and tracks that the desktop repeats from local edits: album and track
// tags, a new cover, an applied release match. Albums and tracks must be known (the catalog's or
// made by uploads); an album may answer under a new id after /__control/edits/rename.
//
//   PATCH /api/library/albums/ID            a JSON object; {album: {id}}
//   PATCH /api/library/tracks/ID            a JSON object; {track: {id}}
//   PUT   /api/library/albums/ID/art?embed=true   image bytes with an image/* type; {}
//   POST  /api/library/albums/ID/match      exactly {releaseMbid}; {album: {album: {id}}}
//   POST  /__control/edits/rename           {from, to}: edits of album `from` answer with id `to`
import { addControl, albums, isJsonRequest, jsonObject, refuse, route, sendJson, tracksById } from './service.mjs';
import { heldFiles } from './held_files.mjs';

const renamed = new Map();

function knownAlbum(id) {
  if (albums.some((album) => album.id === id)) return true;
  for (const held of heldFiles.values()) if (held.albumId === id) return true;
  return false;
}

function knownTrack(id) {
  if (tracksById.has(id)) return true;
  for (const held of heldFiles.values()) if (held.trackId === id) return true;
  return false;
}

const albumIdOf = (match) => decodeURIComponent(match[1]);

route('PATCH', /^\/api\/library\/albums\/([^/]+)$/, (request, response, { match, body }) => {
  const id = albumIdOf(match);
  if (!knownAlbum(id)) return refuse(response, 404, 'No such album');
  const read = jsonObject(request, body, {});
  if (read.error) return refuse(response, 400, read.error);
  if ('tracks' in read.value && !Array.isArray(read.value.tracks)) return refuse(response, 400, 'tracks must be a list');
  sendJson(response, 200, { album: { id: renamed.get(id) ?? id } });
});

route('PATCH', /^\/api\/library\/tracks\/([^/]+)$/, (request, response, { match, body }) => {
  const id = decodeURIComponent(match[1]);
  if (!knownTrack(id)) return refuse(response, 404, 'No such track');
  const read = jsonObject(request, body, {});
  if (read.error) return refuse(response, 400, read.error);
  sendJson(response, 200, { track: { id } });
});

route('PUT', /^\/api\/library\/albums\/([^/]+)\/art$/, (request, response, { match, query, body }) => {
  if (!knownAlbum(albumIdOf(match))) return refuse(response, 404, 'No such album');
  if (new URLSearchParams(query ?? '').get('embed') !== 'true') return refuse(response, 400, 'Say embed=true');
  if (!(request.headers['content-type'] ?? '').startsWith('image/') || body.length === 0) return refuse(response, 415, 'Send a picture');
  sendJson(response, 200, {});
});

route('POST', /^\/api\/library\/albums\/([^/]+)\/match$/, (request, response, { match, body }) => {
  const id = albumIdOf(match);
  if (!knownAlbum(id)) return refuse(response, 404, 'No such album');
  if (!isJsonRequest(request)) return refuse(response, 400, 'Send JSON');
  const read = jsonObject(request, body, { releaseMbid: { type: 'string' } }, { exact: true });
  if (read.error) return refuse(response, 400, read.error);
  sendJson(response, 200, { album: { album: { id: renamed.get(id) ?? id } } });
});

addControl('POST', '/__control/edits/rename', (request, response, json) => {
  const { from, to } = json();
  renamed.set(from, to);
  sendJson(response, 200, { ok: true });
});
