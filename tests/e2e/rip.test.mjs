// Ripping a CD end to end with the disc-image drive against the fake MusicBrainz, Cover Art Archive
// and CUETools database: a whole rip through sonvella-cli checked with the flac tools, an Enhanced
// CD's rip verified by the database's entry of its audio alone, and the races of the page's road
// (start, stop, skip, load and eject while ripping) through the headless program.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { eventStream } from "./event_stream.mjs";
import { startFakePeer } from "./fake_peer.mjs";
import { enterOrigin } from "./origin_client.mjs";
import { keptFolders, startProgram } from "./program.mjs";

const CLI = process.env.SONVELLA_CLI || "/work/main/build/apps/desktop/sonvella-cli";
const DISC_AUDIO = process.env.SONVELLA_DISC_AUDIO || "/work/main/build/tests/ripper/disc_image_audio";
const HERE = dirname(fileURLToPath(import.meta.url));
const DEMO = join(HERE, "discs", "demo.json");
const BASELINE_COVER = join(HERE, "..", "fakes", "cover_art", "baseline.jpg");
const BUSY = "A CD is being ripped. Wait for it to finish, or stop it.";
const REFUSED = "The CD can't be ejected right now. If another app is using it, quit that app and try again.";

const scratch = mkdtempSync(join(tmpdir(), "sonvella-rip-e2e-"));
const fakes = {};
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function lookupEnv() {
  return {
    SONVELLA_MUSICBRAINZ_URL: `${fakes.musicbrainz.base}/ws/2`,
    SONVELLA_COVER_ART_URL: fakes.cover.base,
    SONVELLA_CTDB_URL: `${fakes.ctdb.base}/lookup2.php`,
  };
}

// Every line sonvella-cli printed (answers, errors and events), parsed, with its text kept.
function cli(args, env) {
  return new Promise((resolve, reject) => {
    execFile(CLI, args, { env: { ...process.env, SONVELLA_SERVER: "http://127.0.0.1:9", ...lookupEnv(), ...env }, maxBuffer: 256 << 20 },
      (error, stdout) => {
        const lines = stdout.split("\n").filter(Boolean).map((line) => ({ ...JSON.parse(line), line }));
        if (lines.length === 0) return reject(new Error(`no output from sonvella-cli: ${error?.message}`));
        resolve(lines);
      });
  });
}

// A disc description of its own; its drive is image:{name}. Noise tracks, so every file differs.
function disc(name, description) {
  const file = join(scratch, `${name}.json`);
  writeFileSync(file, JSON.stringify(description));
  return file;
}
const threeTracks = (extra = {}) => ({ tracks: [{ sectors: 900, seed: 1 }, { sectors: 3000, seed: 2 }, { sectors: 800, seed: 3 }], ...extra });

// The "rip" events folded to their kinds ("track:reading:1"), repeats of one kind kept once.
function ripKinds(payloads) {
  const kinds = [];
  for (const payload of payloads) {
    const kind = payload.type === "track" ? `track:${payload.step}:${payload.number}` : payload.type;
    if (kinds.at(-1) !== kind) kinds.push(kind);
  }
  return kinds;
}

const isFinished = (event) => event.event === "rip-finished";

// A call's failure text, or its answer.
async function call(program, name, args = {}) {
  const reply = await program.request(`/__ipc/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": program.key },
    body: JSON.stringify(args),
  });
  return reply.status === 200 ? { answer: JSON.parse(reply.body) } : { error: JSON.parse(reply.body) };
}

before(async () => {
  fakes.musicbrainz = await startFakePeer("musicbrainz");
  fakes.cover = await startFakePeer("cover_art");
  fakes.ctdb = await startFakePeer("ctdb");
});

after(async () => {
  for (const fake of Object.values(fakes)) await fake.stop();
  rmSync(scratch, { recursive: true, force: true });
});

test("a whole disc: events in order, one outcome, files that check out and stay inside the folder", { timeout: 240_000 }, async () => {
  const folders = keptFolders("sonvella-rip-cli-");
  const music = join(folders.root, "Music");
  const env = { ...folders.env, HOME: folders.root, SONVELLA_DISC_IMAGE: DEMO };
  const settings = JSON.stringify({ settings: { folder: music, ejectWhenDone: false } });
  const [, loaded] = await cli(["invoke", "save_settings", settings, "invoke", "load_disc", '{"driveId":"image:demo"}'], env);
  const album = loaded.answer.albums[0];
  assert.equal(album.releaseId, "e0000000-0000-4000-8000-0000000e0001");
  await pause(1200);

  const started = Date.now();
  const lines = await cli(["--until", "rip-finished", "--timeout", "200", "invoke", "load_disc", '{"driveId":"image:demo"}',
    "invoke", "start_rip", JSON.stringify({ album, tracks: [] })], env);
  const answers = lines.filter((line) => "answer" in line || "error" in line);
  assert.deepEqual(answers.map((line) => line.answer === null ? null : typeof line.answer), ["object", null]);
  const rips = lines.filter((line) => line.event === "rip").map((line) => line.payload);
  const kinds = ripKinds(rips);
  assert.equal(kinds[0], "spinningUp");
  const verifying = kinds.indexOf("verifying");
  assert.deepEqual(kinds.slice(1, verifying), ["track:reading:1", "track:reading:2", "track:reading:3"]);
  assert.equal(kinds[verifying + 1], "plan");
  const plan = rips.find((payload) => payload.type === "plan").recheck;
  for (const number of [1, 2, 3]) {
    const saving = kinds.indexOf(`track:saving:${number}`);
    assert.ok(saving > verifying + 1, kinds.join(" "));
    assert.equal(kinds[saving + 1], "trackDone");
    if (plan.includes(number)) assert.equal(kinds[saving - 1], `track:checking:${number}`);
  }
  const finished = lines.filter((line) => line.event === "rip-finished");
  assert.equal(finished.length, 1);
  assert.equal(finished[0].payload.type, "done", finished[0].line);
  // Fractions as written: 32-bit values in their own shortest form, whole ones with ".0".
  assert.ok(lines.some((line) => line.line.includes('"fraction":1.0,')));
  for (const line of lines.filter((item) => item.event === "rip" && item.payload.type === "track")) {
    const [, digits] = /"fraction":\d\.0*(\d+)/.exec(line.line);
    assert.ok(digits.length <= 9, line.line);
  }

  const report = finished[0].payload.report;
  assert.equal(report.tracks.length, 3);
  // The release's third track has no artist credit of its own: it is credited as the release is.
  assert.deepEqual([album.tracks[2].artist, album.tracks[2].artistIds], [album.artist, album.artistIds]);
  for (const track of report.tracks) {
    assert.equal(relative(music, track.file).startsWith(".."), false);
    execFileSync("flac", ["-t", "-s", track.file]);
    const tags = execFileSync("metaflac", ["--export-tags-to=-", track.file], { encoding: "utf8" });
    const expected = album.tracks[track.number - 1];
    for (const tag of [`TITLE=${expected.title}`, `ALBUM=${album.title}`, `TRACKNUMBER=${track.number}`, `ARTIST=${expected.artist}`,
      `MUSICBRAINZ_ALBUMID=${album.releaseId}`, `MUSICBRAINZ_RELEASETRACKID=${expected.trackId}`,
      ...expected.artistIds.map((id) => `MUSICBRAINZ_ARTISTID=${id}`)])
      assert.ok(tags.split("\n").includes(tag), `${tag} in\n${tags}`);
    const picture = execFileSync("metaflac", ["--export-picture-to=-", track.file]);
    assert.ok(picture.equals(readFileSync(BASELINE_COVER)), "the embedded cover is the fake's own");
    const decoded = execFileSync("flac", ["-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", track.file],
      { maxBuffer: 256 << 20 });
    const truth = execFileSync(DISC_AUDIO, [DEMO, String(track.number)], { maxBuffer: 256 << 20 });
    assert.equal(sha256(decoded), sha256(truth), `track ${track.number} decodes to the disc's audio`);
  }
  assert.ok(readFileSync(report.log, "utf8").includes("Sonvella Disc image"), "the log names the drive model");
  assert.ok(readFileSync(report.cover).equals(readFileSync(BASELINE_COVER)));
  console.log(`whole demo disc ripped in ${Date.now() - started} ms`);

  // A release that names its way out of the folder stays inside it.
  await pause(1200);
  const escaping = { ...album, title: "../../x", artist: "..", tracks: album.tracks.map((track, i) => i === 0 ? { ...track, title: "a/b" } : track) };
  const second = await cli(["--until", "rip-finished", "--timeout", "120", "invoke", "load_disc", '{"driveId":"image:demo"}',
    "invoke", "start_rip", JSON.stringify({ album: escaping, tracks: [1] })], env);
  const outcome = second.find((line) => line.event === "rip-finished").payload;
  assert.equal(outcome.type, "done", JSON.stringify(outcome));
  for (const path of [outcome.report.folder, outcome.report.log, outcome.report.tracks[0].file])
    assert.ok(!relative(music, path).startsWith("..") && relative(music, path) !== "", path);
  assert.deepEqual(readdirSync(folders.root).sort(), ["Music", "cache", "config", "data"], "nothing lands beside the folder");
  assert.equal(readdirSync(music).length, 2);
  folders.remove();
});

test("an Enhanced CD's rip is verified by the database's entry of its audio alone", { timeout: 120_000 }, async () => {
  // Three tracks, then the data session: the TOC text is 0:900:3900:-16100:16700, and the entry
  // lists the audio only, ending where it ends (4700, here shifted by 150 sectors).
  const name = "audio-only";
  const description = disc(name, { tracks: [{ sectors: 900, seed: 31 }, { sectors: 3000, seed: 32 }, { sectors: 800, seed: 33 },
    { sectors: 600, audio: false, session: 2 }] });
  const trackcrcs = execFileSync(DISC_AUDIO, [description, "--ctdb"], { encoding: "utf8" }).trim();
  await pause(1200);
  await fakes.ctdb.control("entries", { method: "POST", body: { toc: "0:900:3900:-16100:16700",
    entries: [{ id: "5", crc32: "1", toc: "150:1050:4050:4850", confidence: 3, trackcrcs }] } });
  const folders = keptFolders("sonvella-rip-ctdb-");
  try {
    const env = { ...folders.env, HOME: folders.root, SONVELLA_DISC_IMAGE: description };
    const load = ["invoke", "load_disc", JSON.stringify({ driveId: `image:${name}` })];
    const settings = JSON.stringify({ settings: { folder: join(folders.root, "Music"), ejectWhenDone: false } });
    const [, loaded] = await cli(["invoke", "save_settings", settings, ...load], env);
    assert.equal(loaded.answer.ctdbRips, 3);
    await pause(1200);
    const lines = await cli(["--until", "rip-finished", "--timeout", "100", ...load,
      "invoke", "start_rip", JSON.stringify({ album: loaded.answer.albums[0], tracks: [] })], env);
    const [finished] = lines.filter((line) => line.event === "rip-finished");
    assert.equal(finished.payload.type, "done", finished.line);
    assert.deepEqual(finished.payload.report.tracks.map((track) => track.outcome), Array(3).fill({ kind: "verified", matches: 3 }));
  } finally {
    folders.remove();
    await fakes.ctdb.control("reset", { method: "POST" });
  }
});

test("through the page's road: refusals, stop, skip, load and eject while ripping, eject when done", { timeout: 300_000 }, async () => {
  const log = join(scratch, "tray.log");
  // A slow drive (0.2 ms a sector); sector 1205 of track 2 reads differently every time: it never settles.
  const image = disc("races", threeTracks({ log, sectorMicros: 200, jitter: { 1205: Array.from({ length: 200 }, (_, i) => 1 + i) } }));
  const [first] = await cli(["invoke", "load_disc", '{"driveId":"image:races"}'], { SONVELLA_DISC_IMAGE: image });
  assert.ok(first.answer, first.line);
  const album = { ...first.answer.albums[0], title: "Races", artist: "Band" };
  // A cover archive that answers only after 4 s, for the rip's cover wait.
  const slow = createServer((request, response) => setTimeout(() => { response.writeHead(404); response.end(); }, 4000));
  await new Promise((resolve) => slow.listen(0, "127.0.0.1", resolve));
  const program = await enterOrigin(await startProgram({
    env: { ...lookupEnv(), SONVELLA_DISC_IMAGE: image, SONVELLA_COVER_ART_URL: `http://127.0.0.1:${slow.address().port}` },
  }));
  const stream = eventStream(program);
  try {
    const music = join(program.home, "Music");
    mkdirSync(music);
    assert.deepEqual(await call(program, "save_settings", { settings: { folder: music, ejectWhenDone: false } }), { answer: null });

    // Before any load: no disc; after one, the same call starts.
    assert.deepEqual(await call(program, "start_rip", { album, tracks: [1] }), { error: "Insert a CD first" });
    assert.ok((await call(program, "load_disc", { driveId: "image:races" })).answer);

    // Two starts at once: one rip, one "Already ripping"; a load meanwhile is refused and keeps the disc.
    const both = await Promise.all([call(program, "start_rip", { album, tracks: [] }), call(program, "start_rip", { album, tracks: [] })]);
    assert.deepEqual(both.map((reply) => reply.answer === null ? null : reply.error).sort((a, b) => String(a).localeCompare(String(b))),
      ["Already ripping", null]);
    assert.deepEqual(await call(program, "load_disc", { driveId: "image:races" }), { error: BUSY });
    // Stop after the first track event: stopped, no rip log.
    await stream.next((event) => event.event === "rip" && event.payload.type === "track");
    assert.deepEqual(await call(program, "stop"), { answer: null });
    const stopped = await stream.next(isFinished);
    assert.equal(stopped.text, '{"type":"stopped"}');
    assert.equal(existsSync(join(music, "Band - Races", "Rip log.txt")), false);

    // A next rip starts from the disc still loaded; eject mid-rip is refused; the jittery track 2
    // is skipped at its checking and saved unchecked.
    await pause(300);
    assert.equal(stream.events().filter(isFinished).length, 1);
    assert.deepEqual(await call(program, "start_rip", { album, tracks: [] }), { answer: null });
    await stream.next((event) => event.event === "rip" && event.payload.type === "track" && event.payload.step === "reading");
    assert.deepEqual(await call(program, "eject", { driveId: "image:races" }), { error: REFUSED });
    await stream.next((event) => event.event === "rip" && event.payload.type === "track" && event.payload.step === "checking" && event.payload.number === 2);
    assert.deepEqual(await call(program, "skip_track", { number: 2 }), { answer: null });
    const done = await stream.next(isFinished);
    assert.equal(done.payload.type, "done", done.text);
    assert.deepEqual(done.payload.report.tracks.map((track) => track.outcome.kind), ["readTwice", "unchecked", "readTwice"]);
    assert.ok(done.payload.report.tracks.every((track) => track.stats.unreadableSectors.length === 0));
    assert.deepEqual(readFileSync(log, "utf8").split("\n").filter(Boolean), ["lock", "unlock", "lock", "eject refused", "unlock"]);

    // A stop during a slow cover lookup takes effect at the first report.
    const withCover = { ...album, releaseId: "e0000000-0000-4000-8000-00000000cafe" };
    assert.deepEqual(await call(program, "start_rip", { album: withCover, tracks: [] }), { answer: null });
    assert.deepEqual(await call(program, "stop"), { answer: null });
    const early = await stream.next(isFinished);
    assert.equal(early.text, '{"type":"stopped"}');
    const sinceStart = stream.events().slice(stream.events().indexOf(done) + 1);
    assert.deepEqual(sinceStart.map((event) => event.event === "rip" ? event.payload.type : event.event), ["spinningUp", "rip-finished"]);

    // ejectWhenDone: a rip with problems (track 2 never settles) leaves the disc in; a clean one ejects.
    assert.deepEqual(await call(program, "save_settings", { settings: { folder: music, ejectWhenDone: true } }), { answer: null });
    assert.deepEqual(await call(program, "start_rip", { album, tracks: [2] }), { answer: null });
    const troubled = await stream.next(isFinished);
    assert.equal(troubled.payload.report.tracks[0].outcome.kind, "problems", troubled.text);
    assert.equal(readFileSync(log, "utf8").includes("eject\n"), false);
    assert.deepEqual(await call(program, "start_rip", { album, tracks: [1, 3] }), { answer: null });
    const clean = await stream.next(isFinished);
    assert.equal(clean.payload.type, "done", clean.text);
    assert.ok(readFileSync(log, "utf8").endsWith("unlock\neject\n"));
    assert.equal(stream.events().filter(isFinished).length, 5, "exactly one outcome per rip");
    assert.deepEqual((await call(program, "drives")).answer[0].hasDisc, false);
  } finally {
    stream.close();
    slow.close();
    await program.stop();
  }
});

test("eject finds its drive without the drive list, and names a drive that is gone", { timeout: 60_000 }, async () => {
  const log = join(scratch, "plain.log");
  const image = disc("plain", threeTracks({ log }));
  const lines = await cli(["invoke", "eject", '{"driveId":"image:plain"}'], { SONVELLA_DISC_IMAGE: image, SONVELLA_NO_DRIVES: "" });
  assert.deepEqual(lines.at(-1), { answer: null, line: '{"answer":null}' });
  assert.equal(readFileSync(log, "utf8"), "eject\n");
  const gone = await cli(["invoke", "eject", '{"driveId":"IMAGE:plain"}'], { SONVELLA_DISC_IMAGE: image });
  assert.equal(gone.at(-1).error, "The drive is gone");
});
