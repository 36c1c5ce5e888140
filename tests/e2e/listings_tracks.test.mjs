// The merged song list and the library search through the real program, headless, and curl,
// against the fake Kestle service and a real Secret Service (run under tests/shell/run_with_keyring.sh):
// 1,200 online songs merged with a scanned folder of real FLAC files across the service's pages of
// 500, and search texts that hold "%", "_", a backslash or letters outside A to Z.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { invokeKeyOf, startProgram } from "./program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const KESTLE = join(here, "..", "fakes", "kestle.mjs");
const TIMEOUT = { timeout: 60_000 };
const music = mkdtempSync(join(tmpdir(), "sonvella-listings-tracks-music-"));
let fake; // { process, base }
let running;

// Local songs, one short real FLAC file each; "Pier" is the local copy of the online "on0005".
const LOCAL = ["50% Off", "500 Miles", "a_b", "axb", "back\\slash", "ÉTÉ", "Pier"];
// The online library: 60 albums of 20 songs, "Online 0000" to "Online 1199".
const CATALOG = Array.from({ length: 60 }, (_, album) => ({
  id: `oa${album}`, name: `Online Album ${album}`, artist: "Lume", year: 2000, hasArt: false,
  tracks: Array.from({ length: 20 }, (_, n) => {
    const i = album * 20 + n;
    return { id: `on${String(i).padStart(4, "0")}`, title: `Online ${String(i).padStart(4, "0")}`, trackNo: n + 1 };
  }),
}));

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

// Control calls go through curl, a connection each: the fake closes idle connections, which a
// pooled client could try to reuse between tests.
async function control(path, { method = "POST", body } = {}) {
  const args = ["-X", method, "-w", "\n%{http_code}", `${fake.base}/__control/${path}`];
  if (body !== undefined) args.push("--data-binary", JSON.stringify(body));
  const answer = await curl(args);
  const split = answer.lastIndexOf("\n");
  assert.equal(answer.slice(split + 1), "200", answer);
  return JSON.parse(answer.slice(0, split));
}

function makeMusic() {
  const tone = join(music, "tone.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", tone, "synth", "0.2", "sine", "440"]);
  LOCAL.forEach((title, n) => {
    const file = join(music, `${String(n + 1).padStart(2, "0")}.flac`);
    execFileSync("flac", ["-s", "-f", "-o", file, tone]);
    const tags = { TITLE: title, ALBUM: "Local Songs", ARTIST: "Ode", ALBUMARTIST: "Ode", TRACKNUMBER: String(n + 1) };
    execFileSync("metaflac", Object.entries(tags).map(([name, value]) => `--set-tag=${name}=${value}`).concat(file));
  });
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

// ---- library.db ------------------------------------------------------------------------------------------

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

let localIds = {}; // title -> id, read once after the scan (each read starts a Python)
const localId = (title) => localIds[title];
// As the program names an account: SHA-1 of the server address, a newline and the user name.
const accountKey = (server, username) => createHash("sha1").update(`${server}\n${username}`).digest("hex").slice(0, 16);
const places = (records) => records.map((record) => [record.id, record.place]);

before(async () => {
  makeMusic();
  fake = await startFake();
  await control("catalog", { body: { albums: CATALOG } });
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
      if (sqlite("SELECT count(*) FROM tracks WHERE album_id != ''")[0][0] === LOCAL.length) break;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  const signIn = await request("/api/auth/signin", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ login: "ada", password: "correct horse" }),
  });
  assert.equal(signIn.status, 200, signIn.body);
  localIds = Object.fromEntries(sqlite("SELECT title, id FROM tracks"));
  sqlite("INSERT INTO links SELECT ?, id, 'on0005', 'oa0', 'h', 'upload', 0 FROM tracks WHERE title = 'Pier'",
    [accountKey(fake.base, "ada")]);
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

test("the song list pages through the service's pages of 500, each song with its place", TIMEOUT, async () => {
  // Both sides in one order by lower-cased title bytes; "on0005" stands as its local copy "Pier".
  const bytes = (text) => Buffer.from(text.toLowerCase());
  const wanted = [
    ...LOCAL.map((title) => ({ id: localId(title), title, place: title === "Pier" ? "both" : "computer" })),
    ...CATALOG.flatMap((album) => album.tracks).filter((track) => track.id !== "on0005")
      .map(({ id, title }) => ({ id, title, place: "kestle" })),
  ].sort((a, b) => Buffer.compare(bytes(a.title), bytes(b.title)));

  await control("reset");
  const first = await getJson("/api/library/tracks?sort=name&limit=1000");
  const second = await getJson("/api/library/tracks?sort=name&offset=1000&limit=1000");
  assert.equal(first.tracks.length, 1000);
  assert.equal(first.total, wanted.length);
  assert.equal(second.total, wanted.length);
  assert.deepEqual(places([...first.tracks, ...second.tracks]), wanted.map(({ id, place }) => [id, place]));
  assert.equal(first.tracks[0].title, "50% Off");
  assert.equal(second.tracks.at(-1).title, "ÉTÉ");

  // The service was asked for each of its pages once; the second request re-used the cached ones.
  const asked = (await control("log", { method: "GET" }))
    .filter((entry) => entry.path === "/api/library/tracks").map((entry) => entry.query);
  assert.deepEqual(asked, ["sort=name&limit=500&offset=0", "sort=name&limit=500&offset=500", "sort=name&limit=500&offset=1000"]);

  // Online songs only: the service's own page, with places.
  const online = await getJson("/api/library/tracks?place=kestle&sort=name&offset=4&limit=2");
  assert.deepEqual(places(online.tracks), [["on0004", "kestle"], ["on0005", "both"]]);
  assert.equal(online.total, 1200);
});

test("search finds literal %, _ and backslashes, and ÉTÉ by été, each item with its place", TIMEOUT, async () => {
  const cases = [
    ["q=50%25", ["50% Off"]],
    ["q=a_b", ["a_b"]],
    ["q=%5C", ["back\\slash"]],
    ["q=%C3%A9t%C3%A9", ["ÉTÉ"]],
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
