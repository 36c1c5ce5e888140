// What the end-to-end tests of putting music online share: the fake Kestle service, the real
// program headless on kept folders (so it can be killed and started again on them) and signed in
// to the fake (the token lives in the Secret Service: run under tests/shell/run_with_keyring.sh),
// real FLAC files, waits on what the program's online worker does in the background, and the
// before and after hooks that set all of it up for a test file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { startFakePeer } from "./fake_peer.mjs";
import { startAndEnter } from "./origin_client.mjs";
import { accountKey, sqlite } from "./local_library.mjs";
import { keptFolders } from "./program.mjs";

export const MiB = 1024 * 1024;
export const sha256Of = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` until it answers something truthy (resolved with it); fails after `seconds`. */
export async function until(what, check, { seconds = 90 } = {}) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function tag(path, tags) {
  const set = Object.entries(tags).filter(([, value]) => value !== undefined);
  execFileSync("metaflac", ["--remove-all-tags", ...set.map(([name, value]) => `--set-tag=${name}=${value}`), path]);
}

/** `count` short FLAC files of album `album` in `folder` ("01.flac" …), each a tone of its own. */
export function writeAlbum(folder, album, count, { firstTone = 300 } = {}) {
  mkdirSync(folder, { recursive: true });
  const paths = [];
  for (let n = 1; n <= count; n++) {
    const wav = join(folder, "tone.wav");
    const path = join(folder, `${String(n).padStart(2, "0")}.flac`);
    execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.3", "sine", String(firstTone + 10 * n)]);
    execFileSync("flac", ["-s", "-f", "-o", path, wav]);
    rmSync(wav);
    tag(path, { TITLE: `${album} ${n}`, ALBUM: album, ARTIST: "Band", ALBUMARTIST: "Band", TRACKNUMBER: n });
    paths.push(path);
  }
  return paths;
}

/** One FLAC of about 20 MiB of noise as album `album`'s only track, at `folder`/track.flac. */
export function writeNoiseAlbum(folder, album) {
  mkdirSync(folder, { recursive: true });
  const wav = join(folder, "noise.wav");
  const path = join(folder, "track.flac");
  execFileSync("sox", ["-V1", "-n", "-r", "96000", "-c", "2", "-b", "16", wav, "synth", "100", "whitenoise"]);
  execFileSync("flac", ["-s", "-f", "-o", path, wav]);
  rmSync(wav);
  tag(path, { TITLE: album, ALBUM: album, ARTIST: "Band", ALBUMARTIST: "Band", TRACKNUMBER: 1 });
  return path;
}

/**
 * The program on `kept` folders against `fake`, entered: { program (see enterOrigin), account,
 * query(sql, params), albumId(name), trackId(path), link(path), links(), row(path), uploadsOf(end),
 * waitLinked(path), start(album, convert), stop(), kill() }. `music` is the folder its dialog
 * answers with.
 */
export async function startOnline({ fake, kept, music }) {
  const env = {
    ...kept.env,
    SONVELLA_SERVER: fake.base,
    SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]),
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
  };
  const program = await startAndEnter({ env });
  const db = { home: kept.root };
  const account = accountKey(fake.base, "ada");
  const one = (statement, params) => sqlite(db, statement, params)[0];
  const albumId = (name) => one("SELECT DISTINCT album_id FROM tracks WHERE album = ?", [name])[0];
  const link = (path) => one("SELECT server_track_id, server_album_id, sha256, how FROM links l JOIN tracks t ON t.id = l.track_id " +
    "WHERE l.account = ? AND t.path = ?", [account, path]);
  return {
    program,
    db,
    account,
    query: (statement, params = []) => sqlite(db, statement, params),
    albumId,
    trackId: (path) => one("SELECT id FROM tracks WHERE path = ?", [path])[0],
    link,
    // Every link of the account by its track's path: [server track, server album, sha256, how].
    links: () => new Map(sqlite(db, "SELECT t.path, server_track_id, server_album_id, sha256, how FROM links l JOIN tracks t " +
      "ON t.id = l.track_id WHERE l.account = ?", [account]).map(([path, ...rest]) => [path, rest])),
    row: (path) => one("SELECT o.state, o.error, o.upload_url FROM outbox o JOIN tracks t ON t.id = o.track_id " +
      "WHERE o.account = ? AND t.path = ?", [account, path]),
    // The fake's uploads whose relative path ends with `end`, oldest first.
    uploadsOf: async (end) => (await fake.control("uploads")).filter((upload) => upload.metadata.relativePath.endsWith(end)),
    // Waits until the worker linked the file; resolves with its link row.
    waitLinked: (path, seconds) => until(`a link for ${path}`, () => link(path), { seconds }),
    // Queues a local album as the page does.
    start: (name, convert = "keep") => program.invoke("online_start", { selection: { albums: [albumId(name)] }, convert }),
    stop: () => program.stop(),
    kill: async () => {
      const exited = new Promise((resolve) => program.process.once("exit", resolve));
      program.process.kill("SIGKILL");
      await exited;
      await program.stop();  // only its own temporary home is left to remove
    },
  };
}

/** Waits until the scan has read `tracks` files and grouped them (a minute by default). */
export async function waitScanned(run, tracks, { seconds = 60 } = {}) {
  await until(`a scan of ${tracks} files`, async () => {
    const status = await run.program.invoke("library_status");
    if (status.scanning) return false;
    const [[rows, grouped]] = run.query("SELECT count(*), total(album_id != '' AND artist_id != '') FROM tracks");
    return rows === tracks && grouped === tracks;
  }, { seconds });
}

/** Adds the music folder once the library has opened, and waits for its scan. */
export async function addAndScan(run, tracks, { seconds } = {}) {
  await until("the library to open", async () => {
    const answer = await run.program.request("/__ipc/library_add_folder", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": run.program.key },
      body: "{}",
    });
    if (answer.status === 200) return true;
    assert.match(answer.body, /The library isn't ready/);
    return false;
  }, { seconds: 30 });
  await waitScanned(run, tracks, { seconds });
}

/**
 * The setup of a test file of putting music online, as its `before` and `after` hooks: the music
 * `writeMusic(folder)` writes, the fake Kestle, and the program on kept folders named `prefix…`,
 * its music folder added and scanned (`tracks` files), signed in and its files looked up in the
 * Kestle; all of it stopped and removed after. Returns { music, kept, fake, run, restart() }:
 * `fake` and `run` are set once `before` ran; `restart()` starts the program again on the same
 * folders (after `run.kill()` or `run.stop()`).
 */
export function onlineSuite(prefix, { tracks, writeMusic }) {
  const kept = keptFolders(prefix);
  const suite = { music: join(kept.root, "music"), kept, fake: undefined, run: undefined };
  suite.restart = async () => {
    suite.run = await startOnline({ fake: suite.fake, kept, music: suite.music });
  };
  before(async () => {
    mkdirSync(suite.music);
    writeMusic(suite.music);
    suite.fake = await startFakePeer("kestle");
    await suite.restart();
    await addAndScan(suite.run, tracks);
    assert.equal((await suite.run.program.signIn()).status, 200);
    // Signing in sends the worker to look every file up in the Kestle: a test that then makes the
    // fake hold a file would otherwise race that lookup.
    await until("the lookup after sign-in", async () =>
      requestsOf(await suite.fake.control("log"), "POST", "/api/library/link").length > 0);
  }, { timeout: 120_000 });
  after(async () => {
    await suite.run?.stop();
    await suite.fake?.stop();
    kept.remove();
  });
  return suite;
}

/** The offsets of the 8 MiB chunks of a file of `size` bytes, from `from` on. */
export function chunkOffsets(size, from = 0) {
  const offsets = [];
  for (let offset = from; offset < size; offset += 8 * MiB) offsets.push(offset);
  return offsets;
}

/** The value of the first header `name` (any case) of a logged request. */
export const headerOf = (entry, name) => entry.headers.find(([key]) => key.toLowerCase() === name)?.[1];

/** The logged requests of `method` whose path starts with `start`. */
export const requestsOf = (log, method, start) =>
  log.filter((entry) => entry.method === method && entry.path.startsWith(start));
