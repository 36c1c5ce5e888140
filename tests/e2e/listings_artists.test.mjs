// The merged artist list and artist pages through the real program, headless, and curl, against
// the fake Kestle service and a real Secret Service (run under tests/shell/run_with_keyring.sh):
// local and online artists matched by name, each with its place, over a scanned folder of real
// FLAC files, an online album linked track for track and another saved offline.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { invokeKeyOf, startProgram } from "./program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const KESTLE = join(here, "..", "fakes", "kestle.mjs");
const TIMEOUT = { timeout: 60_000 };
const music = mkdtempSync(join(tmpdir(), "sonvella-listings-artists-music-"));
let fake; // { process, base }
let running;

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

// ---- Peers and files -------------------------------------------------------------------------------

async function startFake() {
  const child = spawn(process.execPath, [KESTLE], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", () => reject(new Error("the fake service ended")));
  });
  lines.on("line", () => {});
  return { process: child, base: `http://127.0.0.1:${JSON.parse(first).port}` };
}

async function control(path, body) {
  const response = await fetch(`${fake.base}/__control/${path}`, { method: "POST", body: JSON.stringify(body) });
  assert.equal(response.status, 200, await response.text());
}

function makeMusic() {
  const tone = join(music, "tone.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", tone, "synth", "0.2", "sine", "440"]);
  for (const song of LOCAL) {
    const file = join(music, song.file);
    mkdirSync(dirname(file), { recursive: true });
    execFileSync("flac", ["-s", "-f", "-o", file, tone]);
    const tags = { TITLE: song.title, ALBUM: song.album, ARTIST: song.artist, ALBUMARTIST: song.artist,
      DATE: String(song.year), TRACKNUMBER: String(song.track) };
    execFileSync("metaflac", Object.entries(tags).map(([name, value]) => `--set-tag=${name}=${value}`).concat(file));
  }
  rmSync(tone);
}

// ---- The origin through curl -------------------------------------------------------------------------

function curl(args) {
  return new Promise((resolve, reject) => {
    execFile("curl", ["-sS", ...args], { encoding: "utf8", maxBuffer: 64 << 20 }, (error, stdout, stderr) =>
      error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(stdout),
    );
  });
}

async function request(path, { method = "GET", headers = {}, body } = {}) {
  const args = ["-b", running.jar, "-i", "-X", method, `${running.origin}${path}`];
  for (const [name, value] of Object.entries(headers)) args.push("-H", `${name}: ${value}`);
  if (body !== undefined) args.push("--data-binary", body);
  const raw = await curl(args);
  const split = raw.indexOf("\r\n\r\n");
  return { status: Number(raw.slice(0, split).split(" ")[1]), body: raw.slice(split + 4) };
}

async function getJson(path) {
  const reply = await request(path);
  assert.equal(reply.status, 200, `${path}: ${reply.body}`);
  return JSON.parse(reply.body);
}

async function invoke(name, args = {}) {
  const answer = await request(`/__ipc/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": running.key },
    body: JSON.stringify(args),
  });
  assert.equal(answer.status, 200, answer.body);
  return JSON.parse(answer.body);
}

function sqlite(statement, params = []) {
  const script =
    "import json, sqlite3, sys\n" +
    "db = sqlite3.connect(sys.argv[1], timeout=10)\n" +
    "rows = db.execute(sys.argv[2], json.loads(sys.argv[3])).fetchall()\n" +
    "db.commit()\n" +
    "print(json.dumps(rows))";
  const db = join(running.home, "data", "sonvella", "library.db");
  return JSON.parse(execFileSync("python3", ["-c", script, db, statement, JSON.stringify(params)], { encoding: "utf8" }));
}

// As the program names an account: SHA-1 of the server address, a newline and the user name.
const accountKey = (server, username) => createHash("sha1").update(`${server}\n${username}`).digest("hex").slice(0, 16);
const localId = (column, album) => sqlite(`SELECT ${column} FROM tracks WHERE album = ? LIMIT 1`, [album])[0][0];
// (name, place) of each artist, (id, place) of each album.
const artistPlaces = (artists) => artists.map((artist) => [artist.name, artist.place]);
const albumPlaces = (albums) => albums.map((album) => [album.id, album.place]);

before(async () => {
  makeMusic();
  fake = await startFake();
  await control("catalog", { albums: CATALOG });
  running = await startProgram({
    env: {
      SONVELLA_SERVER: fake.base,
      SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]),
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    },
  });
  running.jar = join(running.home, "cookies");
  assert.equal(await curl(["-c", running.jar, "-b", running.jar, "-o", "/dev/null", "-w", "%{http_code}", running.address]), "303");
  running.key = invokeKeyOf((await request("/")).body);
  assert.ok(running.key);

  assert.equal(await invoke("library_add_folder"), true);
  for (let i = 0; i < 300; i++) {
    const progress = await invoke("library_status");
    if (!progress.scanning && progress.done === LOCAL.length &&
        sqlite("SELECT count(*) FROM tracks WHERE album_id != '' AND artist_id != ''")[0][0] === LOCAL.length) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  const signIn = await request("/api/auth/signin", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ login: "ada", password: "correct horse" }),
  });
  assert.equal(signIn.status, 200, signIn.body);

  // Both Harbor Lights tracks went online as "kh"; "ks" is kept offline on this computer.
  const key = accountKey(fake.base, "ada");
  for (const [title, online] of [["Pier", "kh1"], ["Tide", "kh2"]]) {
    sqlite("INSERT INTO links SELECT ?, id, ?, 'kh', 'h', 'upload', 0 FROM tracks WHERE title = ?", [key, online, title]);
  }
  const offline = join(running.home, "data", "sonvella", "offline", key);
  mkdirSync(offline, { recursive: true });
  writeFileSync(join(offline, "albums.json"), JSON.stringify([
    { albumId: "ks", title: "Saved Songs", artist: "Pax", tracks: { ks1: join(offline, "ks1.flac") }, skipped: 0, bytes: 1, savedAt: 1 },
  ]));
}, { timeout: 90_000 });

after(async () => {
  await running?.stop();
  if (fake) {
    const exited = new Promise((resolve) => fake.process.once("exit", resolve));
    fake.process.kill("SIGTERM");
    await exited;
  }
  rmSync(music, { recursive: true, force: true });
});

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

  const missing = await request(`/api/library/artists/locr${"0".repeat(24)}`);
  assert.equal(missing.status, 404);
  assert.deepEqual(JSON.parse(missing.body), { code: "not_found", error: "Not in your folders" });
});
