// A rip's output folder under kill -9: sonvella-cli rips a three-track disc from the disc-image
// drive, a little slowed down (against the fake MusicBrainz, Cover Art Archive and CUETools
// database), and is killed at a seeded moment. Every file under a finished name is whole (a track decodes to the disc's audio, the log
// and the cover read), the earlier rip's files stay whole, nothing lands outside the folder, and the
// next rip completes with every track.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startFakePeer } from "../e2e/fake_peer.mjs";
import { startAndEnter } from "../e2e/origin_client.mjs";
import { keptFolders } from "../e2e/program.mjs";
import { cli, crashRounds, liveCli, sleep, stopCleanly } from "./harness.mjs";

const DISC_AUDIO = process.env.SONVELLA_DISC_AUDIO;
const HERE = dirname(fileURLToPath(import.meta.url));
const COVER = join(HERE, "..", "fakes", "cover_art", "baseline.jpg");
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const kept = keptFolders("sonvella-crash-rip-");
const music = join(kept.root, "Music");
const DISC = join(kept.root, "crash.json");
const fakes = {};
let env;

before(async () => {
  writeFileSync(DISC, JSON.stringify({ sectorMicros: 200,
    tracks: [{ sectors: 900, seed: 41 }, { sectors: 3000, seed: 42 }, { sectors: 800, seed: 43 }] }));
  fakes.musicbrainz = await startFakePeer("musicbrainz");
  fakes.cover = await startFakePeer("cover_art");
  fakes.ctdb = await startFakePeer("ctdb");
  env = {
    ...kept.env, HOME: kept.root, SONVELLA_DISC_IMAGE: DISC, SONVELLA_SERVER: "http://127.0.0.1:9",
    SONVELLA_MUSICBRAINZ_URL: `${fakes.musicbrainz.base}/ws/2`, SONVELLA_COVER_ART_URL: fakes.cover.base,
    SONVELLA_CTDB_URL: `${fakes.ctdb.base}/lookup2.php`,
  };
});
after(async () => {
  for (const fake of Object.values(fakes)) await fake.stop();
  kept.remove();
});

// The disc's audio of each track, as the drive reads it.
const truth = new Map();
function discAudio(number) {
  if (!truth.has(number)) truth.set(number, sha256(execFileSync(DISC_AUDIO, [DISC, String(number)], { maxBuffer: 256 << 20 })));
  return truth.get(number);
}

// Every file under a finished name in the album's folder is whole; answers the track numbers there.
function checkFolder() {
  const numbers = [];
  for (const name of readdirSync(music, { recursive: true }).map(String)) {
    const path = join(music, name);
    if (/\.flac$/.test(name)) {
      const number = Number(/(?:^|\/)(\d+) /.exec(name)[1]);
      const decoded = execFileSync("flac", ["-d", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path],
        { maxBuffer: 256 << 20 });
      assert.equal(sha256(decoded), discAudio(number), `${name} decodes to the disc's audio`);
      numbers.push(number);
    } else if (/\.(jpg|png)$/.test(name)) {
      assert.ok(readFileSync(path).equals(readFileSync(COVER)), `${name} is the whole cover`);
    } else if (/\.txt$/.test(name)) {
      assert.match(readFileSync(path, "utf8"), /Sonvella/, `${name} is a whole log`);
    }
  }
  return numbers.sort();
}

// The album of the disc, after the settings name the folder; once for both tests.
let album;
async function discAlbum() {
  if (album) return album;
  const settings = JSON.stringify({ settings: { folder: music, ejectWhenDone: false } });
  const [, loaded] = await cli(["invoke", "save_settings", settings, "invoke", "load_disc", '{"driveId":"image:crash"}'], env);
  album = { ...loaded.answer.albums[0], title: "Crash", artist: "Band" };
  return album;
}

test("a rip killed at any moment leaves only whole files under finished names, and the next rip completes", { timeout: 1_800_000 }, async () => {
  const chosen = await discAlbum();
  await crashRounds("rip folder", ({ between }) => ripRound(chosen, between, "kill"));
});

// The same moments, but the program rips (as the page asks it) and is told to end (SIGTERM): the
// rip stops as its Stop button does and its thread is joined before what it uses goes, so the
// program exits 0 with nothing reported, and the folder is as after a kill. Under the sanitizers:
// SONVELLA_BIN=build-sanitize/apps/desktop/sonvella.
test("a rip stopped at any moment ends the program cleanly, and the next rip completes", { timeout: 1_800_000 }, async () => {
  const chosen = await discAlbum();
  await crashRounds("rip folder stop", ({ between }) => ripRound(chosen, between, "stop"));
});

// One round: a rip of the disc ended at a seeded moment ("kill": sonvella-cli killed with SIGKILL;
// "stop": the program ended with SIGTERM, which must end it cleanly); the checks, and the next rip.
async function ripRound(album, between, end) {
  const rip = ["--until", "rip-finished", "--timeout", "300", "invoke", "load_disc", '{"driveId":"image:crash"}',
    "invoke", "start_rip", JSON.stringify({ album, tracks: [] })];
    const before = existsSync(music) ? checkFolder() : [];
    const delay = between(0, 5000);
    let finished = false;
    if (end === "stop") {
      const program = await startAndEnter({ env });
      try {
        await program.invoke("load_disc", { driveId: "image:crash" });
        // The answer comes as soon as the rip has started: the moment is counted from the call.
        const asked = Date.now();
        assert.equal(await program.invoke("start_rip", { album, tracks: [] }), null);
        await sleep(Math.max(0, delay - (Date.now() - asked)));
        await stopCleanly(program);
      } finally {
        await program.stop();
      }
    } else {
      const run = liveCli(rip, env);
      await Promise.race([run.next((line) => line.event === "rip"), run.exited]);
      await Promise.race([sleep(delay), run.exited]);
      finished = run.lines.some((line) => line.event === "rip-finished");
      await run.kill();
    }
    const left = existsSync(music) ? checkFolder() : [];
    for (const number of before) assert.ok(left.includes(number), `track ${number} of the earlier rip was lost`);
    for (const name of readdirSync(kept.root))
      assert.ok(["Music", "cache", "config", "crash.json", "data"].includes(name), `${name} landed beside the folder`);

    // The drive is free again for the next run only a moment after the last one let it go.
    await sleep(1200);
    const lines = await cli(rip, env);
    const outcome = lines.find((line) => line.event === "rip-finished")?.payload;
    assert.equal(outcome?.type, "done", JSON.stringify(outcome ?? lines.at(-1)));
    // A track a killed rip finished is kept; the next rip names its own copy apart, never over it.
    const after = checkFolder();
    assert.deepEqual([...new Set(after)], [1, 2, 3]);
    for (const track of outcome.report.tracks) assert.ok(existsSync(track.file), track.file);
    await sleep(1200);
    return `${end === "stop" ? "stopped" : "killed"} ${delay} ms into the rip${finished ? " (after it finished)" : ""} with tracks [${left}] whole; ${after.length} track files after the next rip`;
}
