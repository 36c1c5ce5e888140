// What putting music online does by itself on the running program, signed in to the fake Kestle:
// music dropped into an automatic folder goes up with no command, a local edit of a linked album
// reaches its online copy, and an album saved offline stays listed while the library takes its
// files in. Runs under run_with_keyring.sh.
import assert from "node:assert/strict";
import { cpSync, mkdirSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { test } from "node:test";
import { eventStream } from "./event_stream.mjs";
import { onlineSuite, requestsOf, sha256Of, until, writeAlbum } from "./online_run.mjs";

const TIMEOUT = { timeout: 120_000 };
const albums = {};
const online = onlineSuite("sonvella-online-background-", { tracks: 2, writeMusic: (music) => {
  albums.pushed = writeAlbum(join(music, "pushed"), "Pushed", 2);
} });
const staging = () => join(online.kept.root, "staging");

// The event stream, once it is known to be open: the "online" event of a retry has come through it.
async function openedStream() {
  const stream = eventStream(online.run.program);
  await until("the event stream", async () => {
    await online.run.program.invoke("online_retry");
    return stream.events().some((event) => event.event === "online");
  }, { seconds: 30 });
  return stream;
}

// The albums of the default list (every place) by name: [{ id, place }].
async function listed() {
  const { albums: list } = await online.run.program.getJson("/api/library/albums?sort=name&limit=500");
  const byName = {};
  for (const album of list) (byName[album.name] ??= []).push({ id: album.id, place: album.place });
  return byName;
}

test("music dropped into an automatic online folder goes up with no command", TIMEOUT, async (t) => {
  const files = writeAlbum(join(staging(), "auto"), "Auto", 2, { firstTone: 1500 });
  // Songs first recorded in the second automatic queuing is switched on count as new: the folder's
  // earlier songs must lie in an earlier second.
  const [[lastAdded]] = online.run.query("SELECT max(added_at) FROM tracks");
  await until("a second after the first scan", () => Math.floor(Date.now() / 1000) > lastAdded, { seconds: 5 });
  assert.equal(await online.run.program.invoke("online_set_auto", { folder: online.music, on: true, convert: "keep" }), null);
  const started = Date.now();
  cpSync(join(staging(), "auto"), join(online.music, "auto"), { recursive: true });
  const uploads = await until("the dropped album's uploads", async () => {
    const sent = (await online.run.uploadsOf("")).filter((upload) => upload.metadata.relativePath.includes("/auto/"));
    return sent.length === 2 && sent.every((upload) => upload.done) && sent;
  }, { seconds: 60 });
  t.diagnostic(`dropped into an automatic folder: uploaded after ${Date.now() - started} ms`);
  assert.deepEqual(uploads.map((upload) => upload.metadata.filename).sort(), ["01.flac", "02.flac"]);
  for (const path of files) assert.equal((await online.run.waitLinked(join(online.music, "auto", basename(path))))[3], "upload");
  assert.equal(await online.run.program.invoke("online_set_auto", { folder: online.music, on: false }), null);
});

test("an edit of a linked local album reaches its online album", TIMEOUT, async (t) => {
  for (const [i, path] of albums.pushed.entries())
    await online.fake.control("held", { method: "POST", body: { sha256: sha256Of(path), size: statSync(path).size, trackId: `pushed${i}`, albumId: "kpushed" } });
  // The worker's own lookup of every file may link them first; either way they end linked.
  await online.run.start("Pushed");
  for (const path of albums.pushed) assert.equal((await online.run.waitLinked(path))[1], "kpushed");

  const edited = Date.now();
  const reply = await online.run.program.request(`/api/library/albums/${online.run.albumId("Pushed")}`, {
    method: "PATCH", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Pushed Again" }) });
  assert.equal(reply.status, 200, reply.body);
  const [patch] = await until("the online album's PATCH", async () => {
    const sent = requestsOf(await online.fake.control("log"), "PATCH", "/api/library/albums/kpushed");
    return sent.length > 0 && sent;
  }, { seconds: 30 });
  t.diagnostic(`local edit: the online album's PATCH arrived ${Date.now() - edited} ms after the edit's request`);
  assert.equal(JSON.parse(patch.body).name, "Pushed Again");
});

test("an album saved offline into a music folder stays listed, then as the library's own copy", TIMEOUT, async (t) => {
  const tracks = writeAlbum(join(staging(), "kept"), "Kept", 2, { firstTone: 1700 }).map((file, i) => ({
    id: `kept${i + 1}`, title: `Kept ${i + 1}`, suffix: "flac", size: statSync(file).size, trackNo: i + 1, canDownload: true, file }));
  await online.fake.control("catalog", { method: "POST", body: { albums: [
    { id: "albkept", name: "Kept", artist: "Saver", hasArt: false, year: 2022, tracks } ] } });
  // Saved into the music folder itself: no folder is added, so only the watcher can start a scan.
  assert.equal(await online.run.program.invoke("offline_set_folder", { path: online.music }), null);
  const stream = await openedStream();
  try {
    await online.run.program.invoke("offline_save_album", { albumId: "albkept" });
    await stream.next((event) => event.event === "offline" && event.payload.state === "done", 60_000);
    const done = Date.now();
    // The online album until the scan takes the files in; while the scan writes them, the online
    // album and a part of its local copy may show side by side.
    const first = (await listed()).Kept;
    assert.ok(first?.some((album) => album.place === "both"), `listed once the save is done: ${JSON.stringify(first)}`);
    const local = await until("the saved files listed as a local album", async () => {
      const kept = (await listed()).Kept;
      assert.ok(kept?.length > 0, "the album stays listed");
      return kept.length === 1 && kept[0].id.startsWith("loca") && kept[0];
    }, { seconds: 20 });
    t.diagnostic(`saved offline: listed as the library's own copy ${Date.now() - done} ms after "done"`);
    assert.equal(local.place, "both");
  } finally {
    stream.close();
  }
});
