// The merged listings through the real program, headless, and curl, against the fake Kestle
// service and a real Secret Service (run under tests/shell/run_with_keyring.sh): the album list by
// place, sort and limit, the genre list, and the service's history, playlist and album pages with
// the place of every album and track in them, over a scanned folder of real FLAC files.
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
const music = mkdtempSync(join(tmpdir(), "sonvella-listings-music-"));
let fake; // { process, base }
let running;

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

// ---- Peers -----------------------------------------------------------------------------------------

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
      DATE: String(song.year), GENRE: song.genre, TRACKNUMBER: String(song.track) };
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

// ---- library.db, the account's links and its offline index ------------------------------------------

const libraryDb = () => join(running.home, "data", "sonvella", "library.db");

function sqlite(statement, params = []) {
  const script =
    "import json, sqlite3, sys\n" +
    "db = sqlite3.connect(sys.argv[1], timeout=10)\n" +
    "rows = db.execute(sys.argv[2], json.loads(sys.argv[3])).fetchall()\n" +
    "db.commit()\n" +
    "print(json.dumps(rows))";
  return JSON.parse(execFileSync("python3", ["-c", script, libraryDb(), statement, JSON.stringify(params)], { encoding: "utf8" }));
}

// As the program names an account: SHA-1 of the server address, a newline and the user name.
const accountKey = (server, username) => createHash("sha1").update(`${server}\n${username}`).digest("hex").slice(0, 16);

// (id, place) of each record.
const places = (records) => records.map((record) => [record.id, record.place]);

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
    if (!progress.scanning && progress.done === LOCAL.length) {
      const rows = sqlite("SELECT count(*) FROM tracks WHERE album_id != ''");
      if (rows[0][0] === LOCAL.length) break;
    }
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

function localAlbumId(name) {
  return sqlite("SELECT album_id FROM tracks WHERE album = ? LIMIT 1", [name])[0][0];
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

  const made = await request("/api/playlists", {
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
