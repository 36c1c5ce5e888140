// The merged artist list and artist pages through the real program, headless, and curl, against
// the fake Kestle service and a real Secret Service (run under tests/shell/run_with_keyring.sh):
// local and online artists matched by name, each with its place, over a scanned folder of real
// FLAC files, an online album linked track for track and another saved offline.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { HARBOR_LIGHTS_LINKED_AND_SAVED_SONGS_OFFLINE, startListingsRun } from "./listings_run.mjs";
import { sqlite } from "./local_library.mjs";

const TIMEOUT = { timeout: 60_000 };
let run; // see startListingsRun

// Local songs: Nora Vale's "Harbor Lights" (both tracks linked to the online "kh"), The Ode's
// "Quiet Fields" (only here) and Bo Trio's "Porch" (online only as a household member's artist).
const LOCAL = [
  { file: "harbor/01.flac", title: "Pier", album: "Harbor Lights", artist: "Nora Vale", year: 2015, track: 1 },
  { file: "harbor/02.flac", title: "Tide", album: "Harbor Lights", artist: "Nora Vale", year: 2015, track: 2 },
  { file: "fields/01.flac", title: "Hay", album: "Quiet Fields", artist: "The Ode", year: 2020, track: 1 },
  { file: "porch/01.flac", title: "Swing", album: "Porch", artist: "Bo Trio", year: 2010, track: 1 },
];
const CATALOG = [
  { id: "kh", name: "Harbor Lights", artist: "Nora Vale", artistId: "ar-nora", year: 2015, hasArt: true,
    tracks: [{ id: "kh1", title: "Pier", trackNo: 1 }, { id: "kh2", title: "Tide", trackNo: 2 }] },
  { id: "kn", name: "Night Bus", artist: "Nora Vale", artistId: "ar-nora", year: 2024, hasArt: false,
    tracks: [{ id: "kn1", title: "Late", trackNo: 1 }] },
  { id: "ks", name: "Saved Songs", artist: "Pax", artistId: "ar-pax", year: 1999, hasArt: false,
    tracks: [{ id: "ks1", title: "Kept", trackNo: 1 }] },
  { id: "kb", name: "Shared", artist: "Bo Trio", artistId: "ar-bo", owner: "bo", year: 2011, hasArt: false,
    tracks: [{ id: "kb1", title: "Theirs", trackNo: 1 }] },
];

const getJson = (path) => run.program.getJson(path);
const localId = (column, album) => sqlite(run.program, `SELECT ${column} FROM tracks WHERE album = ? LIMIT 1`, [album])[0][0];
// (name, place) of each artist, (id, place) of each album.
const artistPlaces = (artists) => artists.map((artist) => [artist.name, artist.place]);
const albumPlaces = (albums) => albums.map((album) => [album.id, album.place]);

before(async () => {
  run = await startListingsRun({ songs: LOCAL, catalog: CATALOG, ...HARBOR_LIGHTS_LINKED_AND_SAVED_SONGS_OFFLINE });
}, { timeout: 90_000 });

after(() => run?.stop());

test("the artist list by place and order, each artist with its place", TIMEOUT, async () => {
  // Nora Vale is listed once, as the online artist; the household member's Bo Trio is another
  // artist than the local one; Pax is on this computer through its offline copy.
  const all = await getJson("/api/library/artists?sort=name");
  assert.deepEqual(artistPlaces(all.artists), [
    ["Bo Trio", "kestle"], ["Bo Trio", "computer"], ["Nora Vale", "both"], ["The Ode", "computer"], ["Pax", "both"]]);

  const computer = await getJson("/api/library/artists?place=computer");
  assert.deepEqual(artistPlaces(computer.artists), [
    ["Bo Trio", "computer"], ["Nora Vale", "both"], ["The Ode", "computer"], ["Pax", "both"]]);
  const ode = computer.artists.find((artist) => artist.name === "The Ode");
  assert.equal(ode.id, localId("artist_id", "Quiet Fields"));
  assert.equal(ode.albumCount, 1);
  assert.equal(ode.location, "computer");

  const online = await getJson("/api/library/artists?place=kestle");
  assert.deepEqual(online.artists.map((artist) => [artist.id, artist.place]),
    [["ar-bo", "kestle"], ["ar-nora", "both"], ["ar-pax", "both"]]);
});

test("an artist's page joins both sides' albums by year, each with its place", TIMEOUT, async () => {
  // Harbor Lights is linked track for track, so its local album stands for the online one.
  const expected = [[localId("album_id", "Harbor Lights"), "both"], ["kn", "kestle"]];
  const local = await getJson(`/api/library/artists/${localId("artist_id", "Harbor Lights")}`);
  assert.deepEqual(albumPlaces(local.albums), expected);
  assert.equal(local.artist.place, "computer");
  assert.equal(local.artist.albumCount, 2);

  const online = await getJson("/api/library/artists/ar-nora");
  assert.deepEqual(albumPlaces(online.albums), expected);
  assert.equal(online.artist.place, "kestle");
  assert.equal(online.artist.albumCount, 2);

  // A household member's artist: the service's page as it is, without places or local albums.
  const shared = await getJson("/api/library/artists/ar-bo");
  assert.equal(shared.artist.place, undefined);
  assert.deepEqual(shared.albums.map((album) => [album.id, album.place]), [["kb", undefined]]);

  const missing = await run.program.request(`/api/library/artists/locr${"0".repeat(24)}`);
  assert.equal(missing.status, 404);
  assert.deepEqual(JSON.parse(missing.body), { code: "not_found", error: "Not in your folders" });
});
