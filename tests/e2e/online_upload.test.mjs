// Putting local music into the Kestle end to end: the real program, signed in to the fake Kestle
// service, over a scanned folder of real FLAC files. An album whose files the service partly holds
// (exactly or as a near copy), then the folder's cover, a cancel, a file changed while it is sent, a
// full Kestle, revoked tokens and an upload the service places on another server. Runs under
// run_with_keyring.sh.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, statSync, utimesSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { startFakePeer } from "./fake_peer.mjs";
import { chunkOffsets, headerOf, MiB, onlineSuite, requestsOf, sha256Of, until, writeAlbum, writeNoiseAlbum } from "./online_run.mjs";

const TIMEOUT = { timeout: 120_000 };
const COVER = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "cover_art", "baseline.jpg");
const albums = {};
const online = onlineSuite("sonvella-online-upload-", { tracks: 22, writeMusic: (music) => {
  albums.dozen = writeAlbum(join(music, "dozen"), "Dozen", 12);
  albums.full = writeAlbum(join(music, "full"), "Full", 2, { firstTone: 700 });
  albums.elsewhere = writeAlbum(join(music, "elsewhere"), "Elsewhere", 1, { firstTone: 900 });
  // Albums whose only picture is the folder's cover.jpg, which the scan notes as art of every track;
  // in the second one file embeds a picture of its own as well.
  for (const [name, tone] of [["Covered", 1100], ["Pictured", 1300]]) {
    albums[name.toLowerCase()] = writeAlbum(join(music, name.toLowerCase()), name, 2, { firstTone: tone });
    copyFileSync(COVER, join(music, name.toLowerCase(), "cover.jpg"));
  }
  execFileSync("metaflac", [`--import-picture-from=${COVER}`, albums.pictured[1]]);
  for (const name of ["Cancel", "Touched", "Revoked"]) albums[name.toLowerCase()] = [writeNoiseAlbum(join(music, name.toLowerCase()), name)];
} });

const noAnswerHeld = () => online.fake.control("uploads/fault", { method: "POST", body: { action: "hold" } });
const release = () => online.fake.control("uploads/release", { method: "POST" });
const log = () => online.fake.control("log");

test("an album goes online: held files linked by hash, the rest sent whole, a near copy waits for the user", TIMEOUT, async () => {
  const files = albums.dozen;
  const held = [files[2], files[6]];
  for (const [i, path] of held.entries())
    await online.fake.control("held", { method: "POST", body: { sha256: sha256Of(path), size: statSync(path).size, trackId: `held${i}`, albumId: "kd" } });
  const near = files[9];
  const [[duration]] = online.run.query("SELECT duration FROM tracks WHERE path = ?", [near]);
  await online.fake.control("held", { method: "POST", body: {
    sha256: "f".repeat(64), size: 1, trackId: "near10", albumId: "kd", album: "Dozen", title: "Dozen 10", trackNo: 10, duration: duration + 1.5 } });
  await online.fake.control("reset", { method: "POST" });

  assert.equal(await online.run.start("Dozen", "flac"), 12);
  const links = await until("the album handled", () => {
    const found = online.run.links();
    return found.size === 11 && found;
  });
  const albumId = online.run.albumId("Dozen");
  const status = await online.run.program.invoke("online_status");
  assert.deepEqual(status.attention, [{ albumId, album: "Dozen", state: "confirm", songs: 1 }]);
  assert.equal(status.confirm, 1);
  assert.deepEqual(online.run.row(near), ["confirm", null, null]);

  for (const [i, path] of held.entries()) assert.deepEqual(links.get(path), [`held${i}`, "kd", sha256Of(path), "hash"]);
  const uploads = await online.run.uploadsOf("");
  const sent = files.filter((path) => !held.includes(path) && path !== near);
  assert.deepEqual(uploads.map((upload) => upload.metadata), sent.map((path) => ({
    filename: basename(path), relativePath: `${basename(online.music)}/dozen/${basename(path)}`, convert: "flac" })));
  for (const [i, upload] of uploads.entries()) {
    assert.ok(upload.done && !upload.deleted);
    execFileSync("cmp", [upload.file, sent[i]]);
    assert.equal(links.get(sent[i])[3], "upload");
  }
  const chunks = requestsOf(await log(), "PATCH", "/api/uploads/");
  assert.equal(chunks.length, 9);
  assert.ok(chunks.every((chunk) => chunk.bodyLength <= 8 * MiB));

  assert.equal(await online.run.program.invoke("online_decide", { albumId, link: true }), null);
  assert.deepEqual(await online.run.waitLinked(near), ["near10", "kd", sha256Of(near), "tags"]);
  assert.equal((await online.run.uploadsOf("")).length, 9, "the near copy was never sent");
});

test("the folder's cover goes online once, after the tracks, unless a sent file embeds a picture", TIMEOUT, async () => {
  const sentOf = async (name) => (await online.run.uploadsOf("")).filter((upload) => upload.metadata.relativePath.includes(`/${name}/`));
  assert.equal(await online.run.start("Pictured"), 2);
  for (const path of albums.pictured) await online.run.waitLinked(path);
  await until("the cycle over", async () => (await online.run.program.invoke("online_status")).current === null);
  assert.deepEqual((await sentOf("pictured")).map((upload) => upload.metadata.filename), ["01.flac", "02.flac"]);

  assert.equal(await online.run.start("Covered"), 2);
  const sent = await until("the cover", async () => {
    const found = await sentOf("covered");
    return found.at(-1)?.metadata.filename === "cover.jpg" && found.at(-1).done && found;
  });
  await until("the cycle over", async () => (await online.run.program.invoke("online_status")).current === null);
  assert.deepEqual((await sentOf("covered")).map((upload) => upload.metadata), [
    ...albums.covered.map((path) => ({ filename: basename(path), relativePath: `${basename(online.music)}/covered/${basename(path)}`, convert: "keep" })),
    { filename: "cover.jpg", relativePath: `${basename(online.music)}/covered/cover.jpg` },
  ]);
  execFileSync("cmp", [sent.at(-1).file, COVER]);
});

test("a cancelled file is given up at its next chunk", TIMEOUT, async () => {
  const [path] = albums.cancel;
  await noAnswerHeld();
  assert.equal(await online.run.start("Cancel"), 1);
  const [upload] = await until("the first chunk", async () => {
    const found = await online.run.uploadsOf("cancel/track.flac");
    return found[0]?.offset === 8 * MiB && found;
  });
  assert.equal(await online.run.program.invoke("online_cancel", { albumId: online.run.albumId("Cancel") }), null);
  await release();
  await until("the upload given up", async () => (await online.run.uploadsOf("cancel/track.flac"))[0].deleted);
  assert.equal(requestsOf(await log(), "PATCH", `/api/uploads/${upload.id}`).length, 1);
  assert.equal(online.run.link(path), undefined);
  assert.equal(online.run.row(path), undefined);
});

test("a file changed while it is sent fails with a sentence and its upload is given up", TIMEOUT, async () => {
  const [path] = albums.touched;
  await noAnswerHeld();
  await online.run.start("Touched");
  await until("the first chunk", async () => (await online.run.uploadsOf("touched/track.flac"))[0]?.offset === 8 * MiB);
  const { atime, mtime } = statSync(path);
  utimesSync(path, atime, new Date(mtime.getTime() + 5000));
  await release();
  await until("the row failed", () => online.run.row(path)?.[0] === "failed");
  assert.deepEqual(online.run.row(path), ["failed", "The file changed while it was being sent. Try again.", null]);
  const [upload] = await online.run.uploadsOf("touched/track.flac");
  assert.ok(upload.deleted);
  assert.equal(requestsOf(await log(), "DELETE", `/api/uploads/${upload.id}`).length, 1);
});

test("a full Kestle stops every waiting row with the service's sentence until the user retries", TIMEOUT, async () => {
  await online.fake.control("uploads/quota", { method: "POST", body: { bytes: 0 } });
  assert.equal(await online.run.start("Full"), 2);
  await until("the queue full", () => albums.full.every((path) => online.run.row(path)?.[0] === "full"));
  const sentence = "Your Kestle is full. Make room or get more space.";
  for (const path of albums.full) assert.deepEqual(online.run.row(path), ["full", sentence, null]);
  const status = await online.run.program.invoke("online_status");
  assert.equal(status.error, sentence);
  assert.equal(status.full, 2);
  assert.deepEqual(status.attention.find((entry) => entry.state === "full"),
    { albumId: online.run.albumId("Full"), album: "Full", state: "full", songs: 2 });

  await online.fake.control("uploads/quota", { method: "POST", body: { bytes: null } });
  assert.equal(await online.run.program.invoke("online_retry"), null);
  // The retry takes up the failed row of the touched file as well.
  for (const path of [...albums.full, ...albums.touched]) assert.equal((await online.run.waitLinked(path))[3], "upload");
  const after = await online.run.program.invoke("online_status");
  assert.deepEqual([after.waiting, after.full, after.failed, after.error], [0, 0, 0, null]);
});

test("revoked tokens leave the file waiting with its upload, silently, and it resumes after sign-in", TIMEOUT, async () => {
  const [path] = albums.revoked;
  await noAnswerHeld();
  await online.run.start("Revoked");
  const [upload] = await until("the first chunk", async () => {
    const found = await online.run.uploadsOf("revoked/track.flac");
    return found[0]?.offset === 8 * MiB && found;
  });
  const stderrBefore = online.run.program.stderr().length;
  await online.fake.control("revoke", { method: "POST" });
  await release();
  await until("the cycle over", async () => requestsOf(await log(), "PATCH", `/api/uploads/${upload.id}`).length === 2 &&
    (await online.run.program.invoke("online_status")).current === null);
  assert.deepEqual(online.run.row(path), ["waiting", null, `/api/uploads/${upload.id}`]);
  // The hourly update check, which fails here by design, may speak meanwhile on a slow machine.
  const said = online.run.program.stderr().slice(stderrBefore).split("\n");
  assert.deepEqual(said.filter((line) => line && !line.startsWith("Update check: ")), []);

  await online.fake.control("reset", { method: "POST" });
  // Signing in wakes the worker: nothing else is asked of the program.
  assert.equal((await online.run.program.signIn()).status, 200);
  assert.equal((await online.run.waitLinked(path))[3], "upload");
  const requests = await log();
  assert.equal(requestsOf(requests, "POST", "/api/uploads").length, 0);
  assert.equal(requestsOf(requests, "HEAD", `/api/uploads/${upload.id}`).length, 1);
  assert.deepEqual(requestsOf(requests, "PATCH", "/api/uploads/").map((chunk) => [chunk.path, headerOf(chunk, "upload-offset")]),
    chunkOffsets(statSync(path).size, 8 * MiB).map((offset) => [`/api/uploads/${upload.id}`, String(offset)]));
  execFileSync("cmp", [(await online.run.uploadsOf("revoked/track.flac"))[0].file, path]);
});

test("an upload the service places on another server is still sent only to the service", TIMEOUT, async () => {
  const other = await startFakePeer("kestle");
  try {
    await online.fake.control("uploads/location", { method: "POST", body: { mode: "other", base: other.base } });
    await online.run.start("Elsewhere");
    assert.equal((await online.run.waitLinked(albums.elsewhere[0]))[3], "upload");
    assert.deepEqual(await other.control("log"), []);
    const [upload] = await online.run.uploadsOf("elsewhere/01.flac");
    assert.equal(requestsOf(await log(), "PATCH", `/api/uploads/${upload.id}`).length, 1);
  } finally {
    await online.fake.control("uploads/location", { method: "POST", body: { mode: "relative" } });
    await other.stop();
  }
});
