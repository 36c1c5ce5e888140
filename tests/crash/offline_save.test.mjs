// albums.json and downloads.json during an offline save: sonvella-cli, signed in to the fake Kestle
// (the token lives in the Secret Service: run under run_with_keyring.sh), chooses the folder and
// saves a 12-track album while the fake sends its bodies slowly, and is killed at a seeded moment.
// Both files parse, the album saved before is still listed, every track under its name is whole,
// and the next run saves the rest, leaving no part file and no temporary of the two files.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startFakePeer } from "../e2e/fake_peer.mjs";
import { accountKey } from "../e2e/local_library.mjs";
import { twelveTracks } from "../e2e/offline_fixtures.mjs";
import { startAndEnter } from "../e2e/origin_client.mjs";
import { keptFolders } from "../e2e/program.mjs";
import { cli, crashRounds, liveCli, namesBelow, parsedJson, sleep, stopCleanly } from "./harness.mjs";

const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
const kept = keptFolders("sonvella-crash-offline-");
const home = join(kept.root, "home");
const data = join(kept.data, "sonvella");
let fake;
let fixtures;
let env;

before(async () => {
  fake = await startFakePeer("kestle");
  mkdirSync(join(home, "Music"), { recursive: true });
  fixtures = twelveTracks(join(kept.root, "fixtures"));
  await fake.control("catalog", { method: "POST", body: { albums: [
    { id: "alb12", name: "Twelve", artist: "Dozen", hasArt: true, year: 2020, tracks: fixtures },
    { id: "albk", name: "Kept", artist: "Before", hasArt: false, year: 2021, tracks: [{ ...fixtures[1], id: "k1" }] },
  ] } });
  env = { ...kept.env, HOME: home, SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    SONVELLA_HTTP_IDLE_MS: "1000" };
  const program = await startAndEnter({ env });
  try {
    assert.equal((await program.signIn()).status, 200);
  } finally {
    await program.stop();
  }
});
after(async () => {
  await fake?.stop();
  kept.remove();
});

const albumsJson = () => join(data, "offline", accountKey(fake.base, "ada"), "albums.json");
const folder = () => join(home, "Music", "Sonvella", "Dozen - Twelve");
const saved = () => parsedJson("albums.json", readFileSync(albumsJson(), "utf8")).map((album) => album.albumId).sort();
const save = (albumId) => ["--until", "offline=done,failed", "--timeout", "120",
  "invoke", "offline_set_folder", '{"path":null}', "invoke", "offline_save_album", JSON.stringify({ albumId })];

// Every track under its finished name is whole; answers how many there are.
function wholeTracks() {
  if (!existsSync(folder())) return 0;
  const names = readdirSync(folder()).filter((name) => name.endsWith(".flac"));
  for (const name of names) assert.equal(sha256(join(folder(), name)), sha256(fixtures[Number(name.slice(0, 2)) - 1].file), name);
  return names.length;
}

// The album saved before every round, once for both tests.
let keptSaved = false;
async function saveKept() {
  if (keptSaved) return;
  const first = await cli(save("albk"), env);
  assert.equal(first.filter((line) => line.event === "offline").at(-1)?.payload.state, "done");
  keptSaved = true;
}

test("an offline save killed at any moment keeps albums.json, downloads.json and every whole track", { timeout: 1_800_000 }, async () => {
  await saveKept();
  await crashRounds("albums.json and downloads.json offline save", ({ between }) => saveRound(between, "kill"));
});

// The same moments, but the program itself saves (as the page asks it) and is told to end
// (SIGTERM): the save's thread stops and is joined before what it uses goes, so the program exits
// 0 with nothing reported, and what it left is as sound as after a kill. Under the sanitizers:
// SONVELLA_BIN=build-sanitize/apps/desktop/sonvella.
test("an offline save stopped at any moment ends the program cleanly and the next run completes it", { timeout: 1_800_000 }, async () => {
  await saveKept();
  await crashRounds("albums.json and downloads.json offline save stop", ({ between }) => saveRound(between, "stop"));
});

// One round: a save of the twelve-track album, ended at a seeded moment ("kill": sonvella-cli
// killed with SIGKILL; "stop": the program ended with SIGTERM, which must end it cleanly); then the
// checks, and the next run saves the rest.
async function saveRound(between, end) {
    // Each track then takes a quarter of a second or more: the save lasts some three seconds.
    await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 250 } });
    const delay = between(0, 3000);
    let done;
    if (end === "stop") {
      const program = await startAndEnter({ env });
      try {
        await program.invoke("offline_set_folder", { path: null });
        await program.invoke("offline_save_album", { albumId: "alb12" });
        await sleep(delay);
        await stopCleanly(program);
      } finally {
        await program.stop();
      }
      done = false;  // unknown: albums.json tells
    } else {
      const run = liveCli(save("alb12"), env);
      await Promise.race([run.next((line) => line.event === "offline"), run.exited]);
      await Promise.race([sleep(delay), run.exited]);
      done = run.lines.some((line) => line.event === "offline" && line.payload.state === "done");
      await run.kill();
    }
    await fake.control("downloads", { method: "POST", body: {} });

    const listed = saved();
    assert.ok(listed.includes("albk"), `the album saved before is lost: ${listed}`);
    if (done) assert.deepEqual(listed, ["alb12", "albk"]);
    assert.deepEqual(parsedJson("downloads.json", readFileSync(join(data, "downloads.json"), "utf8")), { folder: null });
    const whole = wholeTracks();

    const again = await cli(save("alb12"), env);
    assert.equal(again.filter((line) => line.event === "offline").at(-1)?.payload.state, "done");
    assert.deepEqual(saved(), ["alb12", "albk"]);
    assert.equal(wholeTracks(), 12);
    assert.deepEqual(readdirSync(folder()).filter((name) => name.endsWith(".part")), []);
    // Nor does the killed run's half of albums.json or downloads.json stay beside them.
    assert.deepEqual(namesBelow(data, /(^|\/)(albums|downloads)\.json\.sonvella-tmp\./), []);
    assert.deepEqual((await cli(["invoke", "offline_remove_album", '{"albumId":"alb12"}'], env)).at(-1), { answer: null });
    assert.deepEqual(saved(), ["albk"]);
    return `${end === "stop" ? "stopped" : "killed"} ${delay} ms into the save with ${whole} of 12 tracks whole${done ? " (after it was done)" : ""}`;
}
