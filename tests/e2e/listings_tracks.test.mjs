// The merged song list and the library search through the real program, headless, and curl,
// against the fake Kestle service and a real Secret Service (run under tests/shell/run_with_keyring.sh):
// 1,200 online songs merged with a scanned folder of real FLAC files across the service's pages of
// 500, and search texts that hold "%", "_", a backslash or letters outside A to Z ("ß" found as "ss").
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startListingsRun } from "./listings_run.mjs";
import { sqlite } from "./local_library.mjs";

const TIMEOUT = { timeout: 60_000 };
let run; // see startListingsRun

// Local songs, one short real FLAC file each; "Pier" is the local copy of the online "on0005".
const LOCAL = ["50% Off", "500 Miles", "a_b", "axb", "back\\slash", "ÉTÉ", "Pier", "Straße"];
// The online library: 60 albums of 20 songs, "Online 0000" to "Online 1199".
const CATALOG = Array.from({ length: 60 }, (_, album) => ({
  id: `oa${album}`, name: `Online Album ${album}`, artist: "Lume", year: 2000, hasArt: false,
  tracks: Array.from({ length: 20 }, (_, n) => {
    const i = album * 20 + n;
    return { id: `on${String(i).padStart(4, "0")}`, title: `Online ${String(i).padStart(4, "0")}`, trackNo: n + 1 };
  }),
}));

const getJson = (path) => run.program.getJson(path);
let localIds = {}; // title -> id, read once after the scan (each read starts a Python)
const localId = (title) => localIds[title];
const places = (records) => records.map((record) => [record.id, record.place]);

before(async () => {
  run = await startListingsRun({
    songs: LOCAL.map((title, n) => ({
      file: `${String(n + 1).padStart(2, "0")}.flac`, title, album: "Local Songs", artist: "Ode", track: n + 1,
    })),
    catalog: CATALOG,
    links: [{ title: "Pier", online: "on0005", album: "oa0" }],
  });
  localIds = Object.fromEntries(sqlite(run.program, "SELECT title, id FROM tracks"));
}, { timeout: 90_000 });

after(() => run?.stop());

test("the song list pages through the service's pages of 500, each song with its place", TIMEOUT, async () => {
  // Both sides in one order by lower-cased title bytes; "on0005" stands as its local copy "Pier".
  const bytes = (text) => Buffer.from(text.toLowerCase());
  const wanted = [
    ...LOCAL.map((title) => ({ id: localId(title), title, place: title === "Pier" ? "both" : "computer" })),
    ...CATALOG.flatMap((album) => album.tracks).filter((track) => track.id !== "on0005")
      .map(({ id, title }) => ({ id, title, place: "kestle" })),
  ].sort((a, b) => Buffer.compare(bytes(a.title), bytes(b.title)));

  await run.fake.control("reset", { method: "POST" });
  const first = await getJson("/api/library/tracks?sort=name&limit=1000");
  const second = await getJson("/api/library/tracks?sort=name&offset=1000&limit=1000");
  assert.equal(first.tracks.length, 1000);
  assert.equal(first.total, wanted.length);
  assert.equal(second.total, wanted.length);
  assert.deepEqual(places([...first.tracks, ...second.tracks]), wanted.map(({ id, place }) => [id, place]));
  assert.equal(first.tracks[0].title, "50% Off");
  assert.equal(second.tracks.at(-1).title, "ÉTÉ");

  // The service was asked for each of its pages once; the second request re-used the cached ones.
  const asked = (await run.fake.control("log"))
    .filter((entry) => entry.path === "/api/library/tracks").map((entry) => entry.query);
  assert.deepEqual(asked, ["sort=name&limit=500&offset=0", "sort=name&limit=500&offset=500", "sort=name&limit=500&offset=1000"]);

  // Online songs only: the service's own page, with places.
  const online = await getJson("/api/library/tracks?place=kestle&sort=name&offset=4&limit=2");
  assert.deepEqual(places(online.tracks), [["on0004", "kestle"], ["on0005", "both"]]);
  assert.equal(online.total, 1200);
});

test("search finds literal %, _ and backslashes, ÉTÉ by été and Straße by strasse, each item with its place", TIMEOUT, async () => {
  const cases = [
    ["q=50%25", ["50% Off"]],
    ["q=a_b", ["a_b"]],
    ["q=%5C", ["back\\slash"]],
    ["q=%C3%A9t%C3%A9", ["ÉTÉ"]],
    // Folded in full: "ß" is "ss".
    ["q=strasse", ["Straße"]],
    ["q=STRASSE", ["Straße"]],
    ["q=stra%C3%9Fe", ["Straße"]],
    ["q=+++", []],
  ];
  for (const [query, titles] of cases) {
    const found = await getJson(`/api/library/search?${query}`);
    assert.deepEqual(places(found.tracks), titles.map((title) => [localId(title), "computer"]), query);
  }

  // Online songs "Online 0000" to "Online 0049" (the service's first 50); the one with a local
  // copy is listed as that copy, in its place.
  const online = await getJson("/api/library/search?q=online+00");
  assert.equal(online.tracks.length, 50);
  assert.deepEqual(online.tracks[5], { ...online.tracks[5], id: localId("Pier"), place: "both", location: "computer" });
  assert.ok(online.tracks.every((track, i) => i === 5 || track.place === "kestle"));
  assert.ok(online.albums.every((album) => album.place === "kestle"));
});
