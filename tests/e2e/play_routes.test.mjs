// Play reports and lyrics of local tracks through the program (curl) against the fake Kestle
// service: a linked track is reported and looked up under its Kestle id, an unlinked one is
// answered by the program itself and never reaches the service.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startListingsRun } from "./listings_run.mjs";
import { sqlite } from "./local_library.mjs";

const TIMEOUT = { timeout: 60_000 };
let run;

const LOCAL = [
  { file: "harbor/01.flac", title: "Pier", album: "Harbor Lights", artist: "Nora Vale", track: 1 },
  { file: "harbor/02.flac", title: "Tide", album: "Harbor Lights", artist: "Nora Vale", track: 2 },
];
const CATALOG = [{ id: "kh", name: "Harbor Lights", artist: "Nora Vale", year: 2015, hasArt: false,
  tracks: [{ id: "kh1", title: "Pier", trackNo: 1 }] }];

before(async () => {
  run = await startListingsRun({ songs: LOCAL, catalog: CATALOG, links: [{ title: "Pier", online: "kh1", album: "kh" }] });
}, { timeout: 90_000 });

after(() => run?.stop());

const localId = (title) => sqlite(run.program, "SELECT id FROM tracks WHERE title = ?", [title])[0][0];
const json = { "Content-Type": "application/json" };
const served = async (path) => (await run.fake.control("log")).filter((entry) => entry.path === path);

test("a linked local track is reported under its Kestle id; an unlinked one is answered here", TIMEOUT, async () => {
  await run.fake.control("reset", { method: "POST" });
  const linked = await run.program.request("/api/plays", {
    method: "POST", headers: json, body: JSON.stringify({ trackId: localId("Pier"), submission: true, stage: "listen" }),
  });
  assert.equal(linked.status, 200, linked.body);
  const sent = await served("/api/plays");
  assert.deepEqual(sent.map((entry) => JSON.parse(entry.body)), [{ trackId: "kh1", submission: true, stage: "listen" }]);

  const unlinked = await run.program.request("/api/plays", {
    method: "POST", headers: json, body: JSON.stringify({ trackId: localId("Tide"), submission: false }),
  });
  assert.equal(unlinked.status, 200);
  assert.deepEqual(JSON.parse(unlinked.body), { ok: true });
  assert.equal((await served("/api/plays")).length, 1, "nothing more reached the service");

  // Online ids go to the service as they are, and the service's refusal reaches the page.
  const refused = await run.program.request("/api/plays", { method: "POST", headers: json, body: JSON.stringify({ trackId: "kh1" }) });
  assert.equal(refused.status, 400);
});

test("lyrics of a linked local track come from its Kestle track; an unlinked one has none", TIMEOUT, async () => {
  const ready = { status: "ready", source: "lrclib", instrumental: false, synced: [], plain: "Salt on the pier", lrc: null };
  await run.fake.control("lyrics", { method: "POST", body: { trackId: "kh1", answers: [ready] } });
  const pier = localId("Pier");
  const got = await run.program.request(`/api/library/tracks/${pier}/lyrics`);
  assert.equal(got.status, 200, got.body);
  assert.equal(JSON.parse(got.body).plain, "Salt on the pier");
  const saved = await run.program.request(`/api/library/tracks/${pier}/lyrics`, {
    method: "PUT", headers: json, body: JSON.stringify({ synced: null, plain: "Mine" }),
  });
  assert.equal(JSON.parse(saved.body).source, "manual");
  assert.equal((await served("/api/library/tracks/kh1/lyrics")).length, 2);

  // Any method and any path below the lyrics reach the Kestle track's lyrics, without the query.
  await run.fake.control("reset", { method: "POST" });
  await run.program.request(`/api/library/tracks/${pier}/lyrics/other?x=1`, { method: "PATCH", headers: json, body: "{}" });
  assert.deepEqual((await served("/api/library/tracks/kh1/lyrics/other")).map((entry) => [entry.method, entry.query]),
    [["PATCH", null]]);

  const tide = localId("Tide");
  const notInKestle = "Lyrics are for music in your Kestle. Add this album to the Kestle first.";
  const cases = [
    ["GET", "", 404, "No lyrics for this song yet", "not_found"],
    ["PUT", "", 400, notInKestle, "local"],
    ["DELETE", "", 400, notInKestle, "local"],
    ["POST", "/lookup", 400, notInKestle, "local"],
    ["POST", "/other", 400, notInKestle, "local"],
    ["PATCH", "", 400, notInKestle, "local"],
  ];
  for (const [method, rest, status, error, code] of cases) {
    const reply = await run.program.request(`/api/library/tracks/${tide}/lyrics${rest}`, {
      method, headers: json, body: { PUT: JSON.stringify({ synced: null, plain: "x" }), POST: "{}", PATCH: "{}" }[method],
    });
    assert.equal(reply.status, status, `${method} ${rest}: ${reply.body}`);
    assert.deepEqual(JSON.parse(reply.body), { error, code }, `${method} ${rest}`);
  }
});
