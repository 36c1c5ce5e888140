// Identifying the disc in the drive end to end: sonvella-cli and the real dispatcher with the
// disc-image drive (tests/e2e/discs/) against the fake MusicBrainz, Cover Art Archive and
// CUETools database (tests/fakes/).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, beforeEach, test } from "node:test";
import { startFakePeer } from "./fake_peer.mjs";
import { keptFolders } from "./program.mjs";

const CLI = process.env.SONVELLA_CLI || "/work/main/build/apps/desktop/sonvella-cli";
const HERE = dirname(fileURLToPath(import.meta.url));
const DISCS = join(HERE, "discs");
const COVERS = join(HERE, "..", "fakes", "cover_art");
const USER_AGENT = "SonvellaCDRipper/0.3.0 ( https://sonvella.com/cd-ripper )";
const NO_MUSIC = "This disc has no music on it, or it can't be read.";
const ENHANCED = join(DISCS, "enhanced.json");
const ENHANCED_ID = "N4J4U.QWnj94DOB0KPcMWYSGR0k-";
const ENHANCED_RELEASE = "e0000000-0000-4000-8000-0000000e0001";

const folders = keptFolders("sonvella-ripper-e2e-");
const scratch = mkdtempSync(join(tmpdir(), "sonvella-discs-"));
const fakes = {};

// Every clause's answer line, in order: [{answer} | {error}, …].
function cli(clauses, env = {}) {
  const args = clauses.flatMap(([name, value]) => (value === undefined ? ["invoke", name] : ["invoke", name, JSON.stringify(value)]));
  const environment = {
    ...process.env,
    ...folders.env,
    SONVELLA_SERVER: "http://127.0.0.1:9",
    SONVELLA_MUSICBRAINZ_URL: `${fakes.musicbrainz.base}/ws/2`,
    SONVELLA_COVER_ART_URL: fakes.cover.base,
    SONVELLA_CTDB_URL: `${fakes.ctdb.base}/lookup2.php`,
    SONVELLA_DISC_IMAGE: ENHANCED,
    ...env,
  };
  for (const [name, value] of Object.entries(env)) if (value === null) delete environment[name];
  return new Promise((resolve, reject) => {
    execFile(CLI, args, { env: environment, maxBuffer: 64 << 20 }, (error, stdout) => {
      // Each answer keeps its line as printed, where whole numbers keep their ".0".
      const lines = stdout.split("\n").filter((text) => /^\{"(answer|error)"/.test(text))
        .map((line) => ({ ...JSON.parse(line), line }));
      if (lines.length === 0) return reject(new Error(`no answer from sonvella-cli: ${error?.message ?? stdout}`));
      resolve(lines);
    });
  });
}

// A disc description of its own in the scratch folder; its drive is image:{name}.
function disc(name, description) {
  const file = join(scratch, `${name}.json`);
  writeFileSync(file, JSON.stringify(description));
  return file;
}

const load = (id = "image:enhanced") => ["load_disc", { driveId: id }];
const musicbrainzLog = async () => (await fakes.musicbrainz.control("log")).filter((entry) => entry.path.startsWith("/ws/2/"));
const headerOf = (entry, name) => entry.headers.find(([key]) => key.toLowerCase() === name)?.[1];

before(async () => {
  fakes.musicbrainz = await startFakePeer("musicbrainz");
  fakes.cover = await startFakePeer("cover_art");
  fakes.ctdb = await startFakePeer("ctdb");
});

after(async () => {
  for (const fake of Object.values(fakes)) await fake.stop();
  folders.remove();
  rmSync(scratch, { recursive: true, force: true });
});

// Each test starts with clean fakes, more than the pacing interval after any earlier request.
beforeEach(async () => {
  for (const fake of Object.values(fakes)) await fake.control("reset", { method: "POST" });
  await new Promise((resolve) => setTimeout(resolve, 1200));
});

test("the Enhanced CD loads as the checked-in answer, one request to each service", async () => {
  const [drives, loaded] = await cli([["drives"], load()]);
  assert.deepEqual(drives.answer, [{ id: "image:enhanced", vendor: "Sonvella", product: "Disc image", revision: "1.0", hasDisc: true }]);
  const expected = readFileSync(join(DISCS, "enhanced.answer.json"), "utf8").trim();
  assert.equal(loaded.line, `{"answer":${expected}}`);

  const [request] = await musicbrainzLog();
  assert.equal((await musicbrainzLog()).length, 1);
  assert.equal(request.path, `/ws/2/discid/${ENHANCED_ID}`);
  assert.equal(request.query, "toc=1+3+37687+150+13650+28650&cdstubs=no&inc=artist-credits+labels+recordings+release-groups+isrcs+genres&fmt=json");
  assert.equal(headerOf(request, "user-agent"), USER_AGENT);
  const ctdb = await fakes.ctdb.control("log");
  assert.equal(ctdb.length, 1);
  assert.equal(ctdb[0].query, "version=3&ctdb=1&fuzzy=1&metadata=none&toc=0:13500:28500:-48937:54937");
  assert.equal(headerOf(ctdb[0], "user-agent"), USER_AGENT);
  assert.deepEqual(await fakes.cover.control("log"), []);
});

test("fallback albums, failures and drive lists", { timeout: 300_000 }, async () => {
  const twoTracks = [{ sectors: 7500 }, { sectors: 8250 }];
  const cases = [
    { name: "unknown", description: { tracks: twoTracks }, source: "manual", online: true },
    { name: "offline", description: { tracks: twoTracks }, env: { SONVELLA_MUSICBRAINZ_URL: "http://127.0.0.1:9/ws/2" }, source: "manual", online: false },
    { name: "cdtext", description: { tracks: twoTracks, cdText: { albumTitle: "Heima", albumPerformer: "Duo", titles: ["Fyrst"], performers: ["", "Gestur"] } },
      source: "cdtext", title: "Heima", tracks: [["Fyrst", "Duo"], ["Track 2", "Gestur"]] },
    { name: "performers", description: { tracks: twoTracks, cdText: { albumPerformer: "Duo", performers: ["A", "B"] } }, source: "manual" },
    { name: "catalog", description: { tracks: twoTracks, catalogNumber: "0724384260927" }, source: "manual", barcode: "0724384260927" },
    { name: "zeros", description: { tracks: twoTracks, catalogNumber: "0000000000000" }, source: "manual", barcode: null },
  ];
  for (const item of cases) {
    const [answer] = await cli([load(`image:${item.name}`)], { SONVELLA_DISC_IMAGE: disc(item.name, item.description), ...item.env });
    assert.ok(answer.answer, `${item.name}: ${JSON.stringify(answer)}`);
    const { albums, online } = answer.answer;
    assert.equal(albums.length, 1, item.name);
    assert.equal(albums[0].source, item.source, item.name);
    assert.equal(online, item.online ?? true, item.name);
    if ("barcode" in item) assert.equal(albums[0].barcode, item.barcode, item.name);
    if (item.title) assert.equal(albums[0].title, item.title);
    if (item.tracks) assert.deepEqual(albums[0].tracks.map((track) => [track.title, track.artist]), item.tracks);
    if (item.source === "manual") assert.deepEqual(albums[0].tracks.map((track) => track.title), ["Track 1", "Track 2"], item.name);
    await new Promise((resolve) => setTimeout(resolve, 1200));
  }

  for (const [name, description] of [["data", { tracks: [{ sectors: 3000, audio: false }] }], ["open", { tracks: twoTracks, tray: "open" }]]) {
    const [drives, loaded] = await cli([["drives"], load(`image:${name}`)], { SONVELLA_DISC_IMAGE: disc(name, description) });
    assert.equal(drives.answer[0].hasDisc, name !== "open");
    assert.equal(loaded.error, NO_MUSIC);
  }

  const [none, gone] = await cli([["drives"], load()], { SONVELLA_NO_DRIVES: "" });
  assert.deepEqual(none.answer, []);
  assert.equal(gone.error, "The drive is gone");
  assert.equal((await cli([load("IMAGE:enhanced")]))[0].error, "The drive is gone");
});

test("MusicBrainz: retries 2 s and 4 s apart, what ends a lookup at once, answers that don't read", { timeout: 300_000 }, async () => {
  await fakes.musicbrainz.control("script", { method: "POST", body: [{ status: 503 }, { status: 503 }] });
  const [retried] = await cli([load()]);
  assert.equal(retried.answer.online, true);
  assert.equal(retried.answer.albums.length, 3);
  const times = await fakes.musicbrainz.control("times");
  assert.equal(times.length, 3);
  // The waits themselves, plus each attempt's own connection (more on a busy machine).
  const gaps = [times[1] - times[0], times[2] - times[1]];
  assert.ok(gaps[0] >= 1950 && gaps[0] < 3500, `${gaps}`);
  assert.ok(gaps[1] >= 3950 && gaps[1] < 5500, `${gaps}`);

  const cases = [
    { script: [{ status: 503 }, { status: 404 }], requests: 2, online: true },
    { script: [{ kind: "malformed" }], requests: 1, online: false },
    { script: [{ kind: "truncated" }], requests: 1, online: false },
    { script: [{ kind: "big", mib: 11 }], requests: 1, online: false },
    { script: [{ kind: "nesting", mib: 5 }], requests: 1, online: false },
  ];
  for (const item of cases) {
    await fakes.musicbrainz.control("reset", { method: "POST" });
    await new Promise((resolve) => setTimeout(resolve, 1200));
    await fakes.musicbrainz.control("script", { method: "POST", body: item.script });
    const [loaded] = await cli([load()]);
    assert.equal(loaded.answer?.online, item.online, JSON.stringify(item.script));
    assert.equal(loaded.answer.albums[0].source, "manual");
    assert.equal(loaded.answer.albums[0].barcode, "0724384260927");
    assert.equal((await musicbrainzLog()).length, item.requests, JSON.stringify(item.script));
  }
});

test("CUETools database: failures count no rips", { timeout: 300_000 }, async () => {
  for (const step of [{ status: 500 }, { status: 404 }, { kind: "garbage" }, { kind: "oversize" }]) {
    await fakes.ctdb.control("script", { method: "POST", body: [step] });
    const [loaded] = await cli([load()]);
    assert.equal(loaded.answer.ctdbRips, 0, JSON.stringify(step));
    await new Promise((resolve) => setTimeout(resolve, 1200));
  }
});

test("covers: fetched once per release while the disc stays, through the image host's redirects", { timeout: 300_000 }, async () => {
  const baseline = readFileSync(join(COVERS, "baseline.jpg"));
  const album = (releaseId, releaseGroupId = null) => ({
    source: "musicbrainz", releaseId, releaseGroupId, title: "", artist: "", discNumber: 1, discTotal: 1, discId: ENHANCED_ID, tracks: [],
  });
  const [, first, second] = await cli([load(), ["cover", { album: album(ENHANCED_RELEASE) }], ["cover", { album: album(ENHANCED_RELEASE) }]]);
  assert.equal(first.answer, second.answer);
  assert.ok(first.answer.startsWith("data:image/jpeg;base64,"));
  assert.deepEqual(Buffer.from(first.answer.slice(first.answer.indexOf(",") + 1), "base64"), baseline);
  const archive = (await fakes.cover.control("log")).map((entry) => entry.path);
  assert.deepEqual(archive, [`/release/${ENHANCED_RELEASE}/front-1200`]);
  assert.equal((await fakes.cover.control("images")).length, 1);

  // Loading the same disc again keeps its covers.
  await new Promise((resolve) => setTimeout(resolve, 1200));
  const [, , reloaded, third] = await cli([load(), ["cover", { album: album(ENHANCED_RELEASE) }], load(), ["cover", { album: album(ENHANCED_RELEASE) }]]);
  assert.equal(third.answer, first.answer);
  assert.ok(reloaded.answer);
  assert.equal((await fakes.cover.control("log")).length, 2);

  // Ten redirects in all still give the image; eleven move on to the next address (front-500: a PNG).
  const group = "c0ffee00-1234-4abc-8def-0123456789ab";
  await fakes.cover.control("reset", { method: "POST" });
  await fakes.cover.control("covers", { method: "POST", body: { "/release/r11/front-500": "png", "/release/r10/front-1200": "progressive" } });
  await fakes.cover.control("chain", { method: "POST", body: { length: 10 } });
  const [ten] = await cli([["cover", { album: album("r10") }]]);
  assert.ok(ten.answer.startsWith("data:image/jpeg;base64,"));
  await fakes.cover.control("chain", { method: "POST", body: { length: 11 } });
  await fakes.cover.control("covers", { method: "POST", body: { "/release/r11/front-1200": "baseline" } });
  const before = (await fakes.cover.control("log")).length;
  const [eleven] = await cli([["cover", { album: album("r11") }]]);
  assert.equal(eleven.answer, null);  // every address takes eleven redirects now
  const tried = (await fakes.cover.control("log")).slice(before).map((entry) => entry.path);
  assert.deepEqual(tried, ["/release/r11/front-1200", "/release/r11/front-500", "/release/r11/front"]);
  await fakes.cover.control("chain", { method: "POST", body: { length: 1 } });

  // A release-group cover is kept under the release id; without a release id nothing is asked.
  await fakes.cover.control("reset", { method: "POST" });
  const [, grouped, again, none, odd] = await cli([
    load(),
    ["cover", { album: album("no-cover-here", group) }],
    ["cover", { album: album("no-cover-here") }],
    ["cover", { album: album(null, group) }],
    ["cover", { album: album("../x?y", group) }],
  ]);
  assert.ok(grouped.answer.startsWith("data:image/png;base64,"));
  assert.equal(again.answer, grouped.answer);
  assert.equal(none.answer, null);
  assert.ok(odd.answer.startsWith("data:image/png;base64,"));
  const paths = (await fakes.cover.control("log")).map((entry) => entry.path);
  assert.deepEqual(paths, [
    "/release/no-cover-here/front-1200", "/release/no-cover-here/front-500", "/release/no-cover-here/front",
    `/release-group/${group}/front-1200`,
    "/release/%2E%2E%2Fx%3Fy/front-1200", "/release/%2E%2E%2Fx%3Fy/front-500", "/release/%2E%2E%2Fx%3Fy/front",
    `/release-group/${group}/front-1200`,
  ]);
  for (const image of await fakes.cover.control("images")) assert.deepEqual([image.authorization, image.cookie], [null, null]);

  const [badArgs] = await cli([["cover", {}]]);
  assert.equal(badArgs.error, "invalid args `album` for command `cover`: command cover missing required key album");
  const [noTitle] = await cli([["cover", { album: { ...album("x"), title: undefined } }]]);
  assert.equal(noTitle.error, "invalid args `album` for command `cover`: missing field `title`");
});
