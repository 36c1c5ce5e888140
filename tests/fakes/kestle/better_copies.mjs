// Songs the account has twice where one copy is better, as the service offers them: GET
// /api/library/better-copies answers {albums: [offer]}, narrowed to the `album` given and to the
// offers holding any of the `tracks` (ids joined by commas); POST {pairs: [{keep, drop}]} answers
// {replaced, freedBytes} for pairs that an offer holds and refuses 400 for any other. The offers
// come from
//   POST /__control/better-copies  {albums: [offer]}: replaces them (an offer is {albumId, title,
//                                  artist, from, to, pairs: [{keep: {id, title, format}, drop:
//                                  {id, format, size}}]}).
import { addControl, refuse, route, sendJson } from './service.mjs';

let offers = [];

addControl('POST', '/__control/better-copies', (request, response, json) => {
  offers = json().albums ?? [];
  sendJson(response, 200, { ok: true });
});

const holds = (offer, ids) => offer.pairs.some((pair) => ids.has(pair.keep.id) || ids.has(pair.drop.id));

route('GET', '/api/library/better-copies', (request, response, { query }) => {
  const params = new URLSearchParams(query ?? '');
  const album = params.get('album');
  const tracks = params.get('tracks');
  const ids = new Set(tracks ? tracks.split(',') : []);
  sendJson(response, 200, {
    albums: offers.filter((offer) => (!album || offer.albumId === album) && (!tracks || holds(offer, ids))),
  });
});

route('POST', '/api/library/better-copies', (request, response, { body }) => {
  const pairs = JSON.parse(body.toString('utf8') || '{}').pairs;
  if (!Array.isArray(pairs) || pairs.length === 0) return refuse(response, 400, 'Pick the songs to replace');
  const known = offers.flatMap((offer) => offer.pairs);
  let freedBytes = 0;
  for (const { keep, drop } of pairs) {
    const pair = known.find((candidate) => candidate.keep.id === keep && candidate.drop.id === drop);
    if (!pair) return refuse(response, 400, 'Those songs are not copies of each other');
    freedBytes += pair.drop.size ?? 0;
  }
  const dropped = new Set(pairs.map((pair) => pair.drop));
  offers = offers.map((offer) => ({ ...offer, pairs: offer.pairs.filter((pair) => !dropped.has(pair.drop.id)) }))
    .filter((offer) => offer.pairs.length > 0);
  sendJson(response, 200, { replaced: pairs.length, freedBytes });
});
