// Uploads that outlive the program: killed with SIGKILL while the fake Kestle holds the answer to a
// middle chunk or to the last one, or with the file's tags rewritten before the next start; and the
// ripper's folder upload through sonvella-cli. The real program runs on kept folders, signed in to
// the fake (the token lives in the Secret Service: run under run_with_keyring.sh).
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { chunkOffsets, headerOf, MiB, onlineSuite, requestsOf, sha256Of, until, writeAlbum, writeNoiseAlbum } from "./online_run.mjs";

const TIMEOUT = { timeout: 150_000 };
const files = {};
const online = onlineSuite("sonvella-online-resume-", { tracks: 3, writeMusic: (music) => {
  for (const name of ["Middle", "Last", "Retagged"]) files[name] = writeNoiseAlbum(join(music, name.toLowerCase()), name);
} });
const kept = online.kept;

// Holds the answer to the (skip+1)th next chunk, waits until the fake has taken that chunk, and
// kills the program; resolves with the fake's record of the upload.
async function killWhileAChunkIsAnswered(name, skip) {
  await online.fake.control("uploads/fault", { method: "POST", body: { action: "hold", skip } });
  assert.equal(await online.run.start(name), 1);
  const size = statSync(files[name]).size;
  const reached = Math.min((skip + 1) * 8 * MiB, size);
  const [upload] = await until(`chunk ${skip + 1} of ${name}`, async () => {
    const found = await online.run.uploadsOf(`${name.toLowerCase()}/track.flac`);
    return found[0]?.offset === reached && found;
  });
  await online.run.kill();
  await online.fake.control("reset", { method: "POST" });
  return upload;
}

test("killed while a middle chunk's answer is held, the next start resumes from the service's offset", TIMEOUT, async () => {
  const path = files.Middle;
  const upload = await killWhileAChunkIsAnswered("Middle", 1);
  await online.restart();
  assert.equal((await online.run.waitLinked(path))[3], "upload");
  const log = await online.fake.control("log");
  assert.equal(requestsOf(log, "POST", "/api/uploads").length, 0, "no second upload");
  assert.equal(requestsOf(log, "HEAD", `/api/uploads/${upload.id}`).length, 1);
  assert.deepEqual(requestsOf(log, "PATCH", "/api/uploads/").map((chunk) => [chunk.path, headerOf(chunk, "upload-offset")]),
    chunkOffsets(statSync(path).size, 16 * MiB).map((offset) => [`/api/uploads/${upload.id}`, String(offset)]));
  const [finished] = await online.run.uploadsOf("middle/track.flac");
  execFileSync("cmp", [finished.file, path]);
});

test("killed while the last chunk's answer is held, the next start links the file the service holds", TIMEOUT, async () => {
  const path = files.Last;
  const upload = await killWhileAChunkIsAnswered("Last", 2);
  assert.ok(upload.done);
  await online.restart();
  const link = await online.run.waitLinked(path);
  assert.deepEqual([link[2], link[3]], [sha256Of(path), "hash"]);
  const log = await online.fake.control("log");
  assert.equal(requestsOf(log, "POST", "/api/uploads").length, 0);
  assert.equal(requestsOf(log, "PATCH", "/api/uploads/").length, 0);
  assert.equal((await online.run.uploadsOf("last/track.flac")).length, 1);
});

test("tags rewritten between runs: the old upload is given up and the new bytes sent", TIMEOUT, async () => {
  const path = files.Retagged;
  const size = statSync(path).size;
  const old = await killWhileAChunkIsAnswered("Retagged", 0);
  // Rewritten in the padding: the same size, other bytes.
  execFileSync("metaflac", ["--set-tag=COMMENT=rewritten", path]);
  assert.equal(statSync(path).size, size);
  await online.restart();
  const link = await online.run.waitLinked(path);
  const sha256sum = execFileSync("sha256sum", [path], { encoding: "utf8" }).split(" ")[0];
  assert.deepEqual([link[2], link[3]], [sha256sum, "upload"]);
  const log = await online.fake.control("log");
  assert.equal(requestsOf(log, "DELETE", `/api/uploads/${old.id}`).length, 1);
  assert.equal(requestsOf(log, "POST", "/api/uploads").length, 1);
  const [gone, fresh] = await online.run.uploadsOf("retagged/track.flac");
  assert.ok(gone.deleted);
  execFileSync("cmp", [fresh.file, path]);
});

// sonvella-cli on the program's folders: its JSON lines.
function cli(args) {
  const env = { ...process.env, ...kept.env, SONVELLA_SERVER: online.fake.base };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY"]) delete env[name];
  return new Promise((resolve) => {
    execFile(process.env.SONVELLA_CLI, args, { env, encoding: "utf8", maxBuffer: 16 << 20 }, (error, stdout) =>
      resolve(stdout.trim().split("\n").filter(Boolean).map((line) => JSON.parse(line))));
  });
}
const events = (lines, name) => lines.filter((line) => line.event === name).map((line) => line.payload);

test("a ripped folder goes online through sonvella-cli: its three audio files in name order", TIMEOUT, async (t) => {
  if (!process.env.SONVELLA_CLI) return t.skip("needs SONVELLA_CLI: run it through CTest");
  await online.run.stop();
  const folder = join(kept.root, "rips", "Band - Ripped");
  mkdirSync(folder, { recursive: true });
  const [a, b] = writeAlbum(join(kept.root, "tones"), "Ripped", 2, { firstTone: 1200 });
  execFileSync("cp", [a, join(folder, "01 a.FLAC")]);
  execFileSync("cp", [b, join(folder, "02 b.flac")]);
  const wav = join(kept.root, "c.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", "0.3", "sine", "1500"]);
  execFileSync("lame", ["--quiet", wav, join(folder, "03 c.mp3")]);
  writeFileSync(join(folder, "cover.jpg"), Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10]));
  writeFileSync(join(folder, "rip.log"), "A rip log\n");
  const argument = JSON.stringify({ folder });

  const lines = await cli(["--until", "upload-finished", "--timeout", "60", "invoke", "upload", argument]);
  assert.deepEqual(lines.find((line) => "answer" in line || "error" in line), { answer: null });
  const progress = events(lines, "upload");
  assert.ok(progress.length > 0);
  const total = ["01 a.FLAC", "02 b.flac", "03 c.mp3"].reduce((sum, name) => sum + statSync(join(folder, name)).size, 0);
  assert.deepEqual(progress.at(-1), { sent: total, total });
  const [done] = events(lines, "upload-finished");
  assert.equal(done.type, "done", JSON.stringify(done));
  assert.deepEqual([done.added, done.skipped, done.rejected, done.trackIds.length], [3, 0, [], 3]);
  const sent = (await online.fake.control("uploads")).slice(-3);
  assert.deepEqual(sent.map((upload) => upload.metadata.filename), ["01 a.FLAC", "02 b.flac", "03 c.mp3"]);
  for (const upload of sent) assert.ok(upload.done);

  // The service signs the device out during the second file.
  await online.fake.control("faults", { method: "POST", body: { method: "POST", path: "/api/uploads",
    actions: [{ delayMs: 0 }, { status: 401, body: JSON.stringify({ error: "Signed out" }) }] } });
  const refused = await cli(["--until", "upload-finished", "--timeout", "60", "invoke", "upload", argument]);
  assert.deepEqual(events(refused, "upload-finished"), [{ type: "failed", message: "Signed out. Sign in again." }]);

  // A folder gone before its upload starts ends it at once, in the system's words.
  const gone = await cli(["--until", "upload-finished", "--timeout", "60", "invoke", "upload",
    JSON.stringify({ folder: join(kept.root, "rips", "Not there") })]);
  assert.deepEqual(events(gone, "upload-finished"), [{ type: "failed", message: "No such file or directory" }]);
});
