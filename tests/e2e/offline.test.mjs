// Offline copies, downloads and read-by-chunks streams end to end: the real program and
// sonvella-cli on the same folders, signed in to the fake Kestle service (the token lives in the
// Secret Service, so this runs under tests/shell/run_with_keyring.sh), with real FLAC fixtures.
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { cli as runCli, liveCli as startCli } from "./cli_run.mjs";
import { startFakePeer } from "./fake_peer.mjs";
import { enterOrigin } from "./origin_client.mjs";
import { keptFolders, launchBrowser, startProgram } from "./program.mjs";
import { accountKey, sqlite } from "./local_library.mjs";
import { twelveTracks } from "./offline_fixtures.mjs";

const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
const cliBin = process.env.SONVELLA_CLI;

let fake;
let kept;
let home;
let fixtures;
const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

const catalog = () => ({
  albums: [
    { id: "alb12", name: "Twelve", artist: "Dozen", hasArt: true, year: 2020, tracks: fixtures },
    { id: "albd", name: "Loose", artist: "Files", hasArt: false, year: 2021, tracks: [
      { id: "trk1", title: "One", suffix: "flac", size: fixtures[0].size, trackNo: 1, canDownload: true, file: fixtures[0].file },
      { id: "big", title: "Big", suffix: "bin", size: 1048577, trackNo: 2, canDownload: true },
      { id: "ete", title: "Summer", suffix: "flac", size: 4, trackNo: 3, canDownload: true,
        disposition: "attachment; filename=a.flac; filename*=UTF-8''%C3%A9t%C3%A9.flac" },
      { id: "up", title: "Up", suffix: "flac", size: 4, trackNo: 4, canDownload: true,
        disposition: "attachment; filename*=UTF-8''..%2F..%2Fx" },
    ] },
  ],
});

const environment = () => ({
  ...kept.env, HOME: home, SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: bus, SONVELLA_HTTP_IDLE_MS: "1000",
});

// sonvella-cli on the program's folders: its JSON lines.
const cli = (args) => runCli(args, environment());
const events = (lines, name) => lines.filter((line) => line.event === name).map((line) => line.payload);

async function withProgram(run, env = {}) {
  const program = await enterOrigin(await startProgram({ env: { ...environment(), ...env } }), { encoding: "latin1" });
  try {
    return await run(program);
  } finally {
    await program.stop().catch(() => {});
  }
}

const albumsPath = () => join(kept.data, "sonvella", "offline", accountKey(fake.base, "ada"), "albums.json");
const albumsJson = () => readFileSync(albumsPath(), "utf8");
const db = (statement) => sqlite({ home: kept.root }, statement);

before(async () => {
  if (!bus || !cliBin) return;
  fake = await startFakePeer("kestle");
  kept = keptFolders("sonvella-offline-");
  home = join(kept.root, "home");
  mkdirSync(join(home, "Music"), { recursive: true });
  fixtures = twelveTracks(join(kept.root, "fixtures"));
  await fake.control("catalog", { method: "POST", body: catalog() });
  await withProgram(async (program) => {
    assert.equal((await program.signIn()).status, 200);
  });
});

after(async () => {
  await fake?.stop();
  kept?.remove();
});

const skipUnlessReady = (t) => {
  if (bus && cliBin) return false;
  t.skip("needs a Secret Service and SONVELLA_CLI: run it through CTest");
  return true;
};

test("an album is kept offline, saved again without fetching, and removed to the Trash", { timeout: 120_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  const lines = await cli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"alb12"}']);
  const offline = events(lines, "offline");
  assert.deepEqual(offline[0], { albumId: "alb12", done: 0, total: 12, state: "saving", message: null, bytes: 0,
    totalBytes: fixtures.slice(0, 12).reduce((sum, track) => sum + track.size, 0), current: null, saved: [] });
  const last = offline.at(-1);
  assert.equal(last.state, "done", JSON.stringify(last));
  assert.deepEqual([last.done, last.total, last.bytes], [12, 12, 0]);
  assert.ok(lines.some((line) => line.event === "library-changed"));
  assert.ok(offline.some((event) => event.current === "t5"), "per-track events name the track");

  const [entry] = JSON.parse(albumsJson());
  assert.equal(entry.skipped, 1);
  assert.equal(Object.keys(entry.tracks).length, 12);
  assert.equal(entry.folder, join(home, "Music", "Sonvella", "Dozen - Twelve"));
  for (let n = 1; n <= 12; n++) {
    const file = entry.tracks[`t${n}`];
    assert.equal(file, join(entry.folder, `${String(n).padStart(2, "0")} Song ${n}.flac`));
    assert.equal(sha256(file), sha256(fixtures[n - 1].file));
    execFileSync("flac", ["-t", "-s", file]);
  }
  assert.equal(entry.cover, true);
  assert.deepEqual(readdirSync(entry.folder).filter((name) => name.endsWith(".part")), []);
  assert.deepEqual(db("SELECT count(*) FROM links WHERE how = 'download'"), [[12]]);
  assert.deepEqual(db(`SELECT count(*) FROM hashes WHERE path LIKE '${entry.folder}/%'`), [[12]]);

  await fake.control("reset", { method: "POST" });
  const again = await cli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"alb12"}']);
  assert.equal(events(again, "offline").at(-1).state, "done");
  const log = await fake.control("log");
  assert.deepEqual(log.filter((request) => request.path.startsWith("/api/download/")), []);

  const removed = await cli(["invoke", "offline_remove_album", '{"albumId":"alb12"}']);
  assert.deepEqual(removed.at(-1), { answer: null });
  assert.equal(existsSync(entry.folder), false);
  const trash = readdirSync(join(kept.data, "Trash", "files"));
  assert.ok(trash.includes("01 Song 1.flac") && trash.includes("cover.jpg"), trash.join(", "));
  assert.deepEqual(db("SELECT count(*) FROM links"), [[0]]);
  assert.equal(albumsJson(), "[]");

  const refusals = [];
  for (const [name, args] of [["offline_save_album", { albumId: "a".repeat(65) }], ["offline_save_album", { albumId: "a-b" }],
    ["offline_set_folder", { path: "/nowhere" }]])
    refusals.push((await cli(["invoke", name, JSON.stringify(args)])).at(-1).error);
  assert.deepEqual(refusals, ["Unknown album", "Unknown album", "Pick one of your music folders"]);
  for (const path of ["/api", "/rest/x", "/api/a/../b"])
    assert.equal((await cli(["invoke", "download_file", JSON.stringify({ path })])).at(-1).error, "That isn't a Sonvella download");

  // Every offline copy goes at once, to the Trash.
  await cli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"alb12"}']);
  assert.equal(JSON.parse(albumsJson()).length, 1);
  assert.deepEqual((await cli(["invoke", "offline_remove_all", "{}"])).at(-1), { answer: null });
  assert.equal(albumsJson(), "[]");
  assert.equal(existsSync(entry.folder), false);
  assert.deepEqual(db("SELECT count(*) FROM links"), [[0]]);

  // Nobody signed in: what needs the service asks for a sign-in, and an address that isn't the
  // service's is refused before that.
  const signedOut = keptFolders("sonvella-signed-out-");
  try {
    const asked = [];
    for (const [name, args] of [["offline_save_album", { albumId: "alb12" }], ["offline_remove_album", { albumId: "alb12" }],
      ["offline_remove_all", {}], ["download_file", { path: "/api/download/trk1" }], ["download_file", { path: "/x" }],
      ["stream_open", { path: "/api/download/trk1" }], ["stream_open", { path: "/x" }]])
      asked.push((await runCli(["invoke", name, JSON.stringify(args)], { ...environment(), ...signedOut.env })).at(-1).error);
    assert.deepEqual(asked, ["Sign in first", "Sign in first", "Sign in first", "Sign in first", "That isn't a Sonvella download",
      "Signed out", "Not a Sonvella address"]);
  } finally {
    signedOut.remove();
  }
});

test("an albums.json cut short keeps its whole entries, and the next save keeps the damaged file aside first", { timeout: 120_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  const entry = (id) => {
    const folder = join(home, "Music", "Sonvella", `Earlier - ${id}`);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "01 One.flac"), "x");
    return { albumId: id, title: id, artist: "Earlier", tracks: { [`${id}t1`]: join(folder, "01 One.flac") }, skipped: 0,
      bytes: 1, savedAt: 1700000000, folder, cover: false };
  };
  const whole = JSON.stringify([entry("old1"), entry("old2"), entry("old3")], null, 2);
  const damaged = whole.slice(0, whole.lastIndexOf('"savedAt"'));  // cut inside the third entry
  writeFileSync(albumsPath(), damaged);

  const listed = (await cli(["invoke", "offline_list", "{}"])).at(-1).answer;
  assert.deepEqual(listed.map((album) => album.albumId), ["old1", "old2"]);
  const lines = await cli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"alb12"}']);
  assert.equal(events(lines, "offline").at(-1).state, "done");
  assert.ok(lines.some((line) => line.event === "files-kept-aside"), "the page is told");
  assert.deepEqual(JSON.parse(albumsJson()).map((album) => album.albumId), ["old1", "old2", "alb12"]);
  const offlineFolder = dirname(albumsPath());
  const copies = readdirSync(offlineFolder).filter((name) => name.startsWith("albums.json.bad-"));
  assert.equal(copies.length, 1, copies.join(", "));
  assert.equal(readFileSync(join(offlineFolder, copies[0]), "utf8"), damaged);

  // "Remove all" reaches the copies the damaged file still named.
  assert.deepEqual((await cli(["invoke", "offline_remove_all", "{}"])).at(-1), { answer: null });
  assert.equal(albumsJson(), "[]");
  assert.equal(existsSync(join(home, "Music", "Sonvella", "Earlier - old1")), false);
  rmSync(join(offlineFolder, copies[0]));
  rmSync(join(home, "Music", "Sonvella", "Earlier - old3"), { recursive: true, force: true });
});

test("downloads land in Downloads under their own names, never over another file", { timeout: 120_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  const downloads = join(home, "Downloads");
  const download = async (path) => {
    const lines = await cli(["--until", "download=done,failed", "--timeout", "30", "invoke", "download_file", JSON.stringify({ path })]);
    return events(lines, "download");
  };
  const saved = await download("/api/download/trk1");
  assert.deepEqual(saved.map((event) => event.state), ["saving", "done"]);
  assert.equal(saved[1].file, join(downloads, "trk1.flac"));
  assert.equal(sha256(saved[1].file), sha256(fixtures[0].file));

  await fake.control("faults", { method: "POST", body: { path: "/api/download/trk1", actions: [
    { status: 404, body: '{"error":"That song is gone"}' }, { status: 206, body: "x" }, { truncate: true }] } });
  assert.deepEqual(await download("/api/download/trk1"), [{ path: "/api/download/trk1", name: "trk1", state: "failed", file: null, message: "That song is gone" }]);
  assert.equal((await download("/api/download/trk1"))[0].message, "Sonvella said no (206)");
  const truncated = await download("/api/download/trk1");
  assert.equal(truncated.at(-1).state, "failed");
  assert.match(truncated.at(-1).message, /^Couldn't save the file: /);

  assert.equal((await download("/api/download/ete")).at(-1).file, join(downloads, "été.flac"));
  const up = (await download("/api/download/up")).at(-1);
  assert.equal(up.state, "done");
  assert.equal(join(up.file, ".."), downloads);
  assert.deepEqual(readdirSync(downloads).filter((name) => name.endsWith(".download")), []);

  const loop = Array.from({ length: 11 }, () => ({ status: 302, headers: { Location: "/api/download/trk1" } }));
  await fake.control("faults", { method: "POST", body: { path: "/api/download/trk1", actions: loop } });
  assert.match((await download("/api/download/trk1"))[0].message, /^Could not reach Sonvella\. .*redirect/i);
  await fake.control("faults", { method: "DELETE" });

  const other = await startFakePeer("kestle");
  try {
    await fake.control("faults", { method: "POST", body: { path: "/api/download/trk1", actions: [
      { status: 302, headers: { Location: `http://localhost:${other.port}/api/download/trk1` } }] } });
    await download("/api/download/trk1");
    const seen = (await other.control("log")).flatMap((request) => request.headers.map(([name]) => name.toLowerCase()));
    assert.ok(seen.length > 0, "the redirect reached the other server");
    assert.equal(seen.includes("authorization"), false);
  } finally {
    await other.stop();
  }
});

// The idle limit of the program that streams: the time from a request to the answer's head counts
// too, and on a machine busy with other tests the fake's head has taken over a second.
const STREAM_IDLE_SECONDS = 5;

test("streams hand a body over in chunks of 1 MiB; downloads side by side keep each file", { timeout: 120_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  await withProgram(async (program) => {
    const call = (name, args) => program.request(`/__ipc/${name}`, { method: "POST", body: JSON.stringify(args),
      headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": program.key } });
    for (const path of ["/api", "/apis/x", "/API/x", "/api/a..b"])
      assert.equal(JSON.parse((await call("stream_open", { path })).body), "Not a Sonvella address");
    const opened = JSON.parse((await call("stream_open", { path: "/api/download/big" })).body);
    assert.equal(opened.status, 200);
    assert.ok(opened.id > 0);
    const sizes = [];
    for (let i = 0; i < 3; i++) sizes.push(Buffer.byteLength((await call("stream_read", { id: opened.id })).body, "latin1"));
    assert.deepEqual(sizes, [1048576, 1, 0]);
    assert.equal(JSON.parse((await call("stream_read", { id: opened.id })).body), "That download is closed");
    // A stream closed before its end can't be read on; closing it again, or one never opened, is quiet.
    const closing = JSON.parse((await call("stream_open", { path: "/api/download/big" })).body);
    assert.equal((await call("stream_close", { id: closing.id })).status, 200);
    assert.equal(JSON.parse((await call("stream_read", { id: closing.id })).body), "That download is closed");
    for (const id of [closing.id, 987654]) assert.equal((await call("stream_close", { id })).status, 200);
    const missing = JSON.parse((await call("stream_open", { path: "/api/download/nothing" })).body);
    assert.deepEqual([missing.id, missing.status, JSON.parse(missing.errorBody).error], [0, 404, "No such track"]);

    await fake.control("downloads", { method: "POST", body: { stallAfter: 1000 } });
    const stalled = JSON.parse((await call("stream_open", { path: "/api/download/big" })).body);
    assert.equal(stalled.status, 200, JSON.stringify(stalled));
    // 1000 bytes, then silence: the chunk never fills, and the idle limit ends it.
    assert.equal(JSON.parse((await call("stream_read", { id: stalled.id })).body),
      `The download stopped: The server stopped answering (nothing came for ${STREAM_IDLE_SECONDS} seconds)`);
    assert.equal(JSON.parse((await call("stream_read", { id: stalled.id })).body), "That download is closed");

    // Two downloads of one name while a file of that name appears: three intact files.
    await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 200 } });
    const downloads = join(home, "Downloads");
    const expected = Buffer.alloc(1048577);
    for (let i = 0; i < expected.length; i++) expected[i] = (i * 7 + 3) % 251;
    await call("download_file", { path: "/api/download/big" });
    await call("download_file", { path: "/api/download/big" });
    await new Promise((resolve) => setTimeout(resolve, 500));
    writeFileSync(join(downloads, "big.bin"), "mine");
    const bigs = () => readdirSync(downloads).filter((name) => name.startsWith("big") && !name.endsWith(".download"));
    for (let i = 0; i < 150 && bigs().length < 3; i++) await new Promise((resolve) => setTimeout(resolve, 100));
    await fake.control("downloads", { method: "POST", body: {} });
    assert.equal(bigs().length, 3, bigs().join(", "));
    assert.equal(readFileSync(join(downloads, "big.bin"), "utf8"), "mine");
    for (const name of bigs().filter((name) => name !== "big.bin"))
      assert.ok(readFileSync(join(downloads, name)).equals(expected), name);
  }, { SONVELLA_HTTP_IDLE_MS: String(STREAM_IDLE_SECONDS * 1000) });
});

// sonvella-cli started on the program's folders, its JSON lines read as they come: `lines` holds
// those seen so far, `next(predicate)` waits for one, `kill()` ends it with SIGKILL.
const liveCli = (args) => startCli(args, environment());

const albumFolder = () => join(home, "Music", "Sonvella", "Dozen - Twelve");
const downloadRequests = async () =>
  (await fake.control("log")).filter((request) => request.path.startsWith("/api/download/")).map((request) => request.path);

test("a save killed mid-track leaves only whole files under their names and the index as it was", { timeout: 120_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  const indexBefore = albumsJson();
  await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 150 } });
  const save = liveCli(["--timeout", "60", "--until", "offline=done,failed", "invoke", "offline_save_album", '{"albumId":"alb12"}']);
  await save.next((line) => line.event === "offline" && line.payload.done >= 4 && line.payload.current !== null);
  await save.kill();
  await fake.control("downloads", { method: "POST", body: {} });

  assert.equal(albumsJson(), indexBefore);
  const present = readdirSync(albumFolder()).filter((name) => name.endsWith(".flac"));
  assert.ok(present.length >= 4 && present.length < 12, present.join(", "));
  for (const name of present) {
    const n = Number(name.slice(0, 2));
    assert.equal(sha256(join(albumFolder(), name)), sha256(fixtures[n - 1].file), name);
  }

  await fake.control("reset", { method: "POST" });
  const again = await cli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"alb12"}']);
  assert.equal(events(again, "offline").at(-1).state, "done");
  const fetched = await downloadRequests();
  assert.equal(fetched.length, 12 - present.length, fetched.join(", "));
  for (const name of present) assert.equal(fetched.includes(`/api/download/t${Number(name.slice(0, 2))}`), false, name);
  assert.deepEqual(readdirSync(albumFolder()).filter((name) => name.endsWith(".part")), []);
});

test("a save that couldn't fetch every song says how many are missing, marks none saved, and fetches only those again", { timeout: 120_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  // The second song's download stalls after 100 kB; the others are smaller and come whole.
  const patchy = { id: "albp", name: "Patchy", artist: "Files", hasArt: false, year: 2022, tracks: [
    { id: "p1", title: "First", suffix: "bin", size: 4000, trackNo: 1, canDownload: true },
    { id: "p2", title: "Stalls", suffix: "bin", size: 300_000, trackNo: 2, canDownload: true },
    { id: "p3", title: "Third", suffix: "bin", size: 4000, trackNo: 3, canDownload: true },
  ] };
  await fake.control("catalog", { method: "POST", body: { albums: [...catalog().albums, patchy] } });
  const folder = join(home, "Music", "Sonvella", "Files - Patchy");
  const indexBefore = albumsJson();
  try {
    await fake.control("downloads", { method: "POST", body: { stallAfter: 100_000 } });
    const lines = await cli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"albp"}']);
    await fake.control("downloads", { method: "POST", body: {} });
    const last = events(lines, "offline").at(-1);
    assert.equal(last.state, "failed", JSON.stringify(last));
    assert.equal(last.message, "A song of Patchy couldn't be downloaded: The server stopped answering " +
      "(nothing came for 1 seconds). Download the album again to get it.");
    // Not "Downloaded": no copy is listed, and only the songs that came are on this computer.
    assert.equal(albumsJson(), indexBefore);
    assert.deepEqual(readdirSync(folder).sort(), ["01 First.bin", "03 Third.bin"]);
    await withProgram(async (program) => {
      const { album, tracks } = await program.getJson("/api/library/albums/albp");
      assert.equal(album.place, "kestle");
      assert.deepEqual(tracks.map((track) => [track.id, track.place]), [["p1", "both"], ["p2", "kestle"], ["p3", "both"]]);
    });

    // Tried again: only the missing song is fetched, and the copy is whole.
    await fake.control("reset", { method: "POST" });
    const again = events(await cli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album",
      '{"albumId":"albp"}']), "offline").at(-1);
    assert.deepEqual([again.state, again.done, again.total], ["done", 3, 3]);
    assert.deepEqual(await downloadRequests(), ["/api/download/p2"]);
    assert.deepEqual(Object.keys(JSON.parse(albumsJson()).find((entry) => entry.albumId === "albp").tracks).sort(), ["p1", "p2", "p3"]);
  } finally {
    await fake.control("downloads", { method: "POST", body: {} });
    await cli(["invoke", "offline_remove_album", '{"albumId":"albp"}']);
    await fake.control("catalog", { method: "POST", body: catalog() });
  }
});

test("a download killed midway leaves only its .download file", { timeout: 60_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  const downloads = join(home, "Downloads");
  const before = new Set(readdirSync(downloads));
  await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 200 } });
  const download = liveCli(["--timeout", "60", "--until", "download=done,failed", "invoke", "download_file", '{"path":"/api/download/big"}']);
  await download.next((line) => line.event === "download" && line.payload.state === "saving");
  await new Promise((resolve) => setTimeout(resolve, 400));
  await download.kill();
  await fake.control("downloads", { method: "POST", body: {} });
  const added = readdirSync(downloads).filter((name) => !before.has(name));
  assert.equal(added.length, 1, added.join(", "));
  assert.match(added[0], /^big.*\.bin\.download$/);
});

test("saves and removes cut short at any moment keep the index readable with every finished album", { timeout: 180_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  const kept = await cli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"albd"}']);
  assert.equal(events(kept, "offline").at(-1).state, "done");
  const ids = () => JSON.parse(albumsJson()).map((album) => album.albumId).sort();
  const unreadable = [];
  const watcher = setInterval(() => {
    try {
      JSON.parse(albumsJson());
    } catch (error) {
      unreadable.push(error.message);
    }
  }, 2);
  try {
    await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 20 } });
    for (let round = 0; round < 6; round++) {
      const save = liveCli(["--timeout", "60", "--until", "offline=done,failed", "invoke", "offline_save_album", '{"albumId":"alb12"}']);
      // Cut short at a different moment each round; the last rounds run to their end.
      const finished = save.next((line) => line.event === "offline" && line.payload.state !== "saving");
      const cut = new Promise((resolve) => setTimeout(resolve, 150 + round * 250));
      const ended = await Promise.race([finished, round >= 4 ? new Promise(() => {}) : cut]);
      if (ended?.payload) {
        assert.equal(ended.payload.state, "done");
        await save.exited;
        assert.deepEqual(ids(), ["alb12", "albd"]);
      } else {
        await save.kill();
        assert.ok(["albd", "alb12,albd"].includes(ids().join()), ids().join());
      }
      assert.deepEqual((await cli(["invoke", "offline_remove_album", '{"albumId":"alb12"}'])).at(-1), { answer: null });
      assert.deepEqual(ids(), ["albd"]);
    }
  } finally {
    clearInterval(watcher);
    await fake.control("downloads", { method: "POST", body: {} });
  }
  assert.deepEqual(unreadable, []);
  assert.deepEqual((await cli(["invoke", "offline_remove_album", '{"albumId":"albd"}'])).at(-1), { answer: null });
});

function userNamespacesWork() {
  try {
    execFileSync("unshare", ["-rm", "true"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

test("a full disk ends a save and a download with a sentence and no partial file; a remove keeps the index", {
  timeout: 120_000, skip: !userNamespacesWork() && "no user namespaces here",
}, async (t) => {
  if (skipUnlessReady(t)) return;
  // One 16 MiB tmpfs in a mount namespace of its own holds the home folder (music, Downloads) and,
  // copied into it, the program's data folder (library.db, the offline index, the Trash). The
  // running program's database log alone can take a few MiB, and the disk is filled up later anyway.
  const data = join(home, ".data");
  const setup = [
    `cp -a "${kept.data}/sonvella" /tmp/sonvella-offline-data.$$`,
    `mount -t tmpfs -o size=16m none "${home}"`,
    `mkdir -p "${home}/Music" "${home}/Downloads" "${data}/Trash"`,
    `mv /tmp/sonvella-offline-data.$$ "${data}/sonvella"`,
    "echo ready",
    "exec sleep 600",
  ].join(" && ");
  const holder = spawn("unshare", ["-rm", "sh", "-c", setup], { stdio: ["ignore", "pipe", "inherit"] });
  const inside = (command, args) => new Promise((resolve) => {
    const env = { ...process.env, ...environment(), XDG_DATA_HOME: data };
    delete env.DISPLAY;
    execFile("nsenter", ["-t", String(holder.pid), "-U", "-m", "--preserve-credentials", command, ...args],
      { env, encoding: "utf8", maxBuffer: 16 << 20 }, (error, stdout) => resolve(stdout));
  });
  const insideCli = async (args) => (await inside(cliBin, args)).trim().split("\n").filter(Boolean).map((line) => JSON.parse(line));
  const fill = (leave) => inside("sh", ["-c", `cat /dev/zero > "${home}/filler-$(date +%s%N)" 2>/dev/null; ` +
    (leave ? `truncate -s -${leave} "$(ls -t "${home}"/filler-* | head -1)"` : "true")]);
  const insideIndex = () => inside("cat", [join(data, "sonvella", "offline", accountKey(fake.base, "ada"), "albums.json")]);
  try {
    await new Promise((resolve, reject) => {
      createInterface({ input: holder.stdout }).once("line", resolve);
      holder.once("exit", () => reject(new Error("the namespace couldn't be set up")));
    });
    const saved = await insideCli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"alb12"}']);
    assert.equal(events(saved, "offline").at(-1).state, "done");
    const index = await insideIndex();
    assert.deepEqual(JSON.parse(index).map((album) => album.albumId), ["alb12"]);

    await fill("256K");
    const full = events(await insideCli(["--until", "offline=done,failed", "--timeout", "60", "invoke", "offline_save_album", '{"albumId":"albd"}']), "offline");
    assert.deepEqual([full.at(-1).state, full.at(-1).message],
      ["failed", "There isn't enough space on the disk to keep Loose offline. Free some space and try again."]);
    assert.equal(await inside("find", [home, "-name", "*.part"]), "");
    assert.equal(await insideIndex(), index);

    const download = events(await insideCli(["--until", "download=done,failed", "--timeout", "60", "invoke", "download_file", '{"path":"/api/download/big"}']), "download");
    assert.deepEqual([download.at(-1).state, download.at(-1).message], ["failed", "Couldn't save big.bin: the disk is full. Free some space on it and try again."]);
    assert.equal(await inside("find", [home, "-name", "*.download"]), "");

    await fill(null);
    const removed = (await insideCli(["invoke", "offline_remove_album", '{"albumId":"alb12"}'])).at(-1);
    // The files go to the Trash (a rename); the index can't be written and stays whole.
    assert.equal(removed.error, "No space left on device");
    assert.equal(await insideIndex(), index);
  } finally {
    holder.kill("SIGKILL");
  }
});

test("a program told to end mid-save stops it: whole files only, no .part file, the index unchanged", { timeout: 90_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  const indexNow = () => (existsSync(albumsPath()) ? albumsJson() : null);
  const indexBefore = indexNow();
  const flacs = () => (existsSync(albumFolder()) ? readdirSync(albumFolder()).filter((name) => name.endsWith(".flac")) : []);
  const running = await startProgram({ env: environment() });
  try {
    const program = await enterOrigin(running);
    // The library opens in the background after start.
    for (let i = 0; i < 100 && (await program.request("/__ipc/library_status", {
      method: "POST", headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": program.key }, body: "{}",
    })).status !== 200; i++) await new Promise((resolve) => setTimeout(resolve, 100));
    await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 400 } });
    await program.invoke("offline_save_album", { albumId: "alb12" });
    for (let i = 0; i < 300 && flacs().length < 2; i++) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.ok(flacs().length >= 2 && flacs().length < 12, flacs().join(", "));
    const asked = Date.now();
    running.process.kill("SIGTERM");
    const exit = await new Promise((resolve) => running.process.once("exit", (code, signal) => resolve({ code, signal })));
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.ok(Date.now() - asked < 4000, `ended after ${Date.now() - asked} ms`);
  } finally {
    await running.stop();
    await fake.control("downloads", { method: "POST", body: {} });
  }
  assert.deepEqual(readdirSync(albumFolder()).filter((name) => name.endsWith(".part")), []);
  for (const name of flacs()) assert.equal(sha256(join(albumFolder(), name)), sha256(fixtures[Number(name.slice(0, 2)) - 1].file), name);
  assert.equal(indexNow(), indexBefore);
});

// Last: it stops the fake service.
test("the page keeps an album offline, asks about it when signing out, plays it from the copy without the service, and removes it", { timeout: 180_000 }, async (t) => {
  if (skipUnlessReady(t)) return;
  // The browser takes the program's one-time address itself.
  const program = await startProgram({ env: environment() });
  {
    const browser = await launchBrowser();
    try {
      const page = await browser.context.newPage();
      await page.goto(program.address);
      // Each track's body waits a little, so the progress shows.
      await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 300 } });
      await page.goto(`${program.origin}/albums/alb12`);
      // The tracks left over from the save ended above may take well under a second: polling
      // could miss the progress, so the page keeps every progress and toast text it shows.
      await page.evaluate(() => {
        const shown = (window.shownTexts = []);
        new MutationObserver(() => {
          for (const node of document.querySelectorAll(".offline-progress, .toast-text")) {
            const text = node.textContent;
            if (shown.at(-1) !== text) shown.push(text);
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await page.getByRole("button", { name: "Download Twelve to Sonvella" }).click();
      const remove = page.getByRole("button", { name: "Remove the download of Twelve" });
      const shownTexts = () => page.evaluate(() => window.shownTexts);
      await remove.waitFor({ timeout: 60_000 }).catch(async (failure) => {
        throw new Error(`${failure.message}\nthe page showed: ${JSON.stringify(await shownTexts())}`);
      });
      const shown = await shownTexts();
      assert.ok(shown.some((text) => /Downloading \d+ of 12 · \d+%$/.test(text)), JSON.stringify(shown));
      // The page's tooltips move a title into data-tip once the pointer is over it, and the pointer
      // rests where the Download button was clicked.
      const tip = await remove.evaluate((button) => button.getAttribute("title") ?? button.getAttribute("data-tip"));
      assert.equal(tip, "Downloaded to Sonvella. Click to remove.");

      // Signing out asks about the album downloaded into a music folder: kept, its files stay in
      // the folder; removed, they go to the Trash. Either way the sign-in's own index goes with it,
      // so the album is downloaded again after signing back in.
      await fake.control("downloads", { method: "POST", body: { chunkDelayMs: 0 } });
      for (const answer of ["Keep them", "Remove them"]) {
        const [{ folder }] = JSON.parse(albumsJson());
        await page.getByRole("button", { name: /ada/ }).click();
        await page.getByRole("menuitem", { name: "Sign out" }).click();
        const question = page.getByRole("dialog", { name: "Sign out?" });
        await question.getByText("You downloaded 1 album from your Kestle to Sonvella.").waitFor();
        await question.getByText("They're your files, so they can stay and keep playing here, or go to the Trash.").waitFor();
        await question.getByRole("button", { name: answer }).click();
        await page.waitForURL((url) => url.pathname === "/");
        await page.goto(`${program.origin}/signin`);
        assert.equal(existsSync(join(folder, "01 Song 1.flac")), answer === "Keep them", answer);
        await page.getByLabel("Email or username").fill("ada");
        await page.getByLabel("Password", { exact: true }).fill("correct horse");
        await page.getByRole("button", { name: "Sign in", exact: true }).click();
        await page.waitForURL((url) => url.pathname === "/");
        await page.goto(`${program.origin}/albums/alb12`);
        await page.getByRole("button", { name: "Download Twelve to Sonvella" }).click();
        await remove.waitFor({ timeout: 60_000 });
      }

      await fake.stop();
      await page.reload();
      await remove.waitFor({ timeout: 30_000 });
      // The song row's play button plays the album through the page's player, from the copy.
      await page.locator('[data-track="t1"] .song-play').click();
      await page.waitForFunction(
        () => window.sonvellaPlayer?.audioElements().some((audio) => audio.currentTime > 0.5),
        null,
        { timeout: 30_000 },
      );

      await remove.click();
      await page.getByRole("button", { name: "Move to Trash" }).click();
      await page.getByRole("button", { name: "Download Twelve to Sonvella" }).waitFor({ timeout: 30_000 });
      assert.equal(albumsJson(), "[]");
    } finally {
      await browser.close();
      await program.stop();
    }
  }
});
