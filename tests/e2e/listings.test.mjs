// The merged listings through the real program, headless, and curl, against the fake Kestle
// service and a real Secret Service (run under tests/shell/run_with_keyring.sh): the album list by
// place, sort and limit, the genre list, and the service's history, playlist and album pages with
// the place of every album and track in them, over a scanned folder of real FLAC files.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { HARBOR_LIGHTS_LINKED_AND_SAVED_SONGS_OFFLINE, startListingsRun } from "./listings_run.mjs";
import { sqlite } from "./local_library.mjs";

const TIMEOUT = { timeout: 60_000 };
let run; // see startListingsRun

// Local albums: "Harbor Lights" (two tracks, both linked to the online album "kh") and "Quiet
// Fields" (on this computer only). Each file is a short real FLAC with its tags.
const LOCAL = [
  { file: "harbor/01.flac", title: "Pier", album: "Harbor Lights", artist: "Nora Vale", year: 2015, genre: "Jazz", track: 1 },
  { file: "harbor/02.flac", title: "Tide", album: "Harbor Lights", artist: "Nora Vale", year: 2015, genre: "Jazz", track: 2 },
  { file: "fields/01.flac", title: "Hay", album: "Quiet Fields", artist: "Ode", year: 2020, genre: "rock ", track: 1 },
];
// The online library: "kh" holds the two linked tracks, "ks" is saved offline, "kn" is online only.
const CATALOG = [
  { id: "kh", name: "Harbor Lights", artist: "Nora Vale", year: 2015, hasArt: true, genre: "Jazz", playedOn: ["2026-12-10"],
    tracks: [{ id: "kh1", title: "Pier", trackNo: 1 }, { id: "kh2", title: "Tide", trackNo: 2 }] },
  { id: "ks", name: "Saved Songs", artist: "Pax", year: 1999, hasArt: false, genre: "Rock", playedOn: ["2026-12-11"],
    tracks: [{ id: "ks1", title: "Kept", trackNo: 1 }] },
  { id: "kn", name: "Night Bus", artist: "Lume", year: 2024, hasArt: false, genre: "ROCK", playedOn: ["2026-12-11", "2026-12-10"],
    tracks: [{ id: "kn1", title: "Late", trackNo: 1 }] },
];

// (id, place) of each record.
const places = (records) => records.map((record) => [record.id, record.place]);
const getJson = (path) => run.program.getJson(path);

before(async () => {
  run = await startListingsRun({ songs: LOCAL, catalog: CATALOG, ...HARBOR_LIGHTS_LINKED_AND_SAVED_SONGS_OFFLINE });
}, { timeout: 90_000 });

after(() => run?.stop());

function localAlbumId(name) {
  return sqlite(run.program, "SELECT album_id FROM tracks WHERE album = ? LIMIT 1", [name])[0][0];
}

test("the album list by place, sort and limit, each album with its place", TIMEOUT, async () => {
  const harbor = localAlbumId("Harbor Lights");
  const fields = localAlbumId("Quiet Fields");

  const computer = await getJson("/api/library/albums?place=computer&sort=name&limit=10");
  // The offline copy "ks" counts as on this computer; the linked "kh" stands as its local album.
  assert.deepEqual(places(computer.albums), [[harbor, "both"], [fields, "computer"], ["ks", "both"]]);

  const newest = await getJson("/api/library/albums?sort=year&limit=3");
  assert.deepEqual(newest.albums.map((album) => [album.name, album.place]),
    [["Night Bus", "kestle"], ["Quiet Fields", "computer"], ["Harbor Lights", "both"]]);

  const online = await getJson("/api/library/albums?place=kestle&sort=name");
  assert.deepEqual(online.albums.map((album) => album.place).sort(), ["both", "both", "kestle"]);
});

test("the genre list counts the online and local albums once per genre", TIMEOUT, async () => {
  // The service lists Jazz 1, Rock 1 and ROCK 1 (the later name stands); Harbor Lights is wholly
  // online, so only Quiet Fields' "rock " adds to the service's count.
  assert.deepEqual((await getJson("/api/library/genres")).genres, [
    { albumCount: 1, name: "Jazz" }, { albumCount: 2, name: "ROCK" }]);
  assert.deepEqual((await getJson("/api/library/genres?place=computer")).genres, [
    { albumCount: 1, name: "Jazz" }, { albumCount: 1, name: "rock" }]);
});

test("history, playlist and album pages carry the place of every album and track", TIMEOUT, async () => {
  const history = await getJson("/api/history?tz=UTC&days=7");
  assert.deepEqual(history.days.map((day) => [day.date, day.albums.map((entry) => [entry.album.id, entry.album.place])]), [
    ["2026-12-11", [["ks", "both"], ["kn", "kestle"]]],
    ["2026-12-10", [["kh", "both"], ["kn", "kestle"]]],
  ]);

  const made = await run.program.request("/api/playlists", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: "Mix", trackIds: ["kh1", "kn1", "ks1", "kh1"] }),
  });
  assert.equal(made.status, 200, made.body);
  const { playlist } = JSON.parse(made.body);
  const mix = await getJson(`/api/playlists/${playlist.id}`);
  assert.deepEqual(places(mix.tracks), [["kh1", "both"], ["kn1", "kestle"], ["ks1", "both"], ["kh1", "both"]]);

  const saved = await getJson("/api/library/albums/ks");
  assert.equal(saved.album.place, "both");
  assert.deepEqual(places(saved.tracks), [["ks1", "both"]]);

  const local = await getJson(`/api/library/albums/${localAlbumId("Harbor Lights")}`);
  assert.equal(local.album.place, "both");
  assert.equal(local.album.hasArt, true); // borrowed from "kh", which the service lists with a cover
  assert.deepEqual(local.tracks.map((track) => track.place), ["both", "both"]);
});
