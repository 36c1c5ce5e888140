// An upload's resume record under kill -9: the real program, signed in to the fake Kestle (run under
// run_with_keyring.sh), puts a three-chunk album online and is killed at a seeded moment; the next
// start resumes or restarts it from its record. library.db passes its integrity check, every file
// linked before is still linked, the file the Kestle ends up holding is the local one byte for byte,
// and no file is created twice in the Kestle. The same program also puts a ripped folder online and
// is stopped part-way: the folder upload keeps no record, so the next upload sends the folder again
// and the Kestle holds each file once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { onlineSuite, sha256Of, writeAlbum, writeNoiseAlbum } from "../e2e/online_run.mjs";
import { cli, crashRounds, ROUNDS, sleep, stopCleanly } from "./harness.mjs";

const name = (index) => `Round${index + 1}`;
const paths = [];
const COVER = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "cover_art", "baseline.jpg");

// The fake Kestle answers each of the next `chunks` chunks `ms` late, so that a moment drawn over
// the upload's length falls during a file rather than before or after it; cleared before the next
// start, which then goes at full speed.
const paceChunks = (chunks, ms) => online.fake.control("faults", { method: "POST",
  body: { method: "PATCH", prefix: "/api/uploads/", actions: Array(chunks).fill({ delayMs: ms }) } });
const unpace = () => online.fake.control("faults", { method: "DELETE" });
// The fake's uploads below `folder/`, oldest first; the one of a list under way, if any.
const uploadsBelow = async (folder) =>
  (await online.fake.control("uploads")).filter((upload) => upload.metadata.relativePath.startsWith(`${folder}/`));
const midFile = (uploads) => uploads.find((upload) => !upload.done && !upload.deleted);
// One album of noise a round of each test: the first made with sox, the others copies retagged as
// albums of their own (their bytes differ in the tags), which is quicker than making each anew.
const online = onlineSuite("sonvella-crash-upload-", { tracks: 2 * ROUNDS, writeMusic: (music) => {
  paths.push(writeNoiseAlbum(join(music, name(0).toLowerCase()), name(0)));
  for (let index = 1; index < 2 * ROUNDS; index++) {
    const folder = join(music, name(index).toLowerCase());
    mkdirSync(folder);
    const path = join(folder, "track.flac");
    copyFileSync(paths[0], path);
    execFileSync("metaflac", ["--remove-all-tags", `--set-tag=TITLE=${name(index)}`, `--set-tag=ALBUM=${name(index)}`,
      "--set-tag=ARTIST=Band", "--set-tag=ALBUMARTIST=Band", "--set-tag=TRACKNUMBER=1", path]);
    paths.push(path);
  }
} });

// The files linked by earlier rounds, with their sha256: every later round checks they stay linked.
const linked = new Map();

test("an upload killed at any moment is completed by the next start from its record", { timeout: 1_800_000 }, async () => {
  await crashRounds("upload resume record", ({ index, between }) => uploadRound(index, between, "kill"));
});

// The same moments, but the program is told to end (SIGTERM): the online worker stops before its
// next chunk and is joined before what it uses goes, so the program exits 0 with nothing reported,
// and the next start completes the upload from its record. Under the sanitizers:
// SONVELLA_BIN=build-sanitize/apps/desktop/sonvella.
test("an upload stopped at any moment ends the program cleanly and the next start completes it", { timeout: 1_800_000 }, async () => {
  await crashRounds("upload resume record stop", ({ index, between }) => uploadRound(ROUNDS + index, between, "stop"));
});

// One round on the album of `index`: put online, the program ended a seeded moment later ("kill":
// SIGKILL; "stop": SIGTERM, which must end it cleanly), started again and the checks.
async function uploadRound(index, between, end) {
    const path = paths[index];
    await online.fake.control("reset", { method: "POST" });
    // Its three 8 MiB chunks take about 1 s: the moments fall mostly during the file.
    await paceChunks(3, 300);
    assert.equal(await online.run.start(name(index)), 1);
    const delay = between(0, 1000);
    await sleep(delay);
    const [before] = await online.run.uploadsOf(`${name(index).toLowerCase()}/track.flac`);
    if (end === "stop") {
      await stopCleanly(online.run.program);
      await online.run.stop();  // only its folders: the process has ended
    } else {
      await online.run.kill();
    }
    await unpace();
    await online.restart();

    const link = await online.run.waitLinked(path, 120);
    assert.equal(link[2], sha256Of(path));
    assert.deepEqual(online.run.query("PRAGMA integrity_check"), [["ok"]]);
    const uploads = (await online.run.uploadsOf(`${name(index).toLowerCase()}/track.flac`)).filter((upload) => upload.done);
    assert.equal(uploads.length, 1, "the file went into the Kestle once");
    execFileSync("cmp", [uploads[0].file, path]);
    for (const [earlier, sha256] of linked) assert.equal(online.run.link(earlier)?.[2], sha256, `${earlier} lost its link`);
    linked.set(path, link[2]);
    const during = midFile([before].filter(Boolean)) ? " (mid-file)" : before?.done ? " (done)" : "";
    return `${end === "stop" ? "stopped" : "killed"} ${delay} ms after the start at offset ${before?.offset ?? "none"}${during}`;
}

// The ripped folders' root, as the ripper's settings name it: the relative paths the folder upload
// sends start below it.
const rips = () => join(online.kept.root, "rips");

// A ripped album's folder as a rip leaves it: a track of about 17 MiB (two of the folder upload's
// 16 MiB chunks) and a short one, the cover and the rip's log, which stay home. The long track is
// the noise album retagged, the short one a tone of the round's own, so that no file is one the
// library holds.
function writeRippedFolder(index) {
  const album = `Ripped ${index + 1}`;
  const folder = join(rips(), `Band - ${album}`);
  mkdirSync(folder, { recursive: true });
  const [tone] = writeAlbum(join(rips(), "tones"), album, 1, { firstTone: 400 + 10 * index });
  const tracks = [paths[0], tone].map((source, at) => {
    const number = at + 1;
    const path = join(folder, `0${number} ${album} ${number}.flac`);
    copyFileSync(source, path);
    execFileSync("metaflac", ["--remove-all-tags", `--set-tag=TITLE=${album} ${number}`, `--set-tag=ALBUM=${album}`,
      "--set-tag=ARTIST=Band", "--set-tag=ALBUMARTIST=Band", `--set-tag=TRACKNUMBER=${number}`, path]);
    return path;
  });
  copyFileSync(COVER, join(folder, "cover.jpg"));
  writeFileSync(join(folder, `Band - ${album}.txt`), "Sonvella rip log\n");
  return { folder, relative: `Band - ${album}`, tracks };
}

// The folder upload of a ripped album, started as the ripping screen starts it and ended with
// SIGTERM at a seeded moment: its thread stops before its next chunk and is joined before what it
// uses goes, so the program exits 0 with nothing reported. What the Kestle finished is whole, and
// the next upload of the folder ends done, with each file held once: a file finished before the
// stop comes back "skipped", the others "added". Under the sanitizers:
// SONVELLA_BIN=build-sanitize-web/apps/desktop/sonvella.
test("a folder upload stopped at any moment ends the program cleanly and the next upload completes it", { timeout: 1_800_000 }, async (t) => {
  if (!process.env.SONVELLA_CLI) return t.skip("needs SONVELLA_CLI: run it through CTest");
  const settings = await online.run.program.invoke("get_settings");
  await online.run.program.invoke("save_settings", { settings: { ...settings, folder: rips() } });
  // A round costs two seconds or so: a few even where the others run one.
  await crashRounds("folder upload stop", async ({ index, between }) => {
    const { folder, relative, tracks } = writeRippedFolder(index);
    try {
      return await folderUploadRound(folder, relative, tracks, between);
    } finally {
      rmSync(rips(), { recursive: true, force: true });
    }
  }, Math.max(ROUNDS, 3));
});

async function folderUploadRound(folder, relative, tracks, between) {
  const running = online.run.program.process;
  if (running.exitCode !== null || running.signalCode !== null) await online.restart();
  await online.fake.control("reset", { method: "POST" });
  // Three chunks of about 300 ms each: the moments fall mostly during a file.
  await paceChunks(3, 300);
  assert.equal(await online.run.program.invoke("upload", { folder }), null);
  const delay = between(0, 1300);
  await sleep(delay);
  const before = await uploadsBelow(relative);
  await stopCleanly(online.run.program);
  await online.run.stop();
  await unpace();

  // Nothing half-finished: every upload the Kestle finished holds the whole local file.
  const local = new Map(tracks.map((path) => [`${relative}/${path.split("/").at(-1)}`, path]));
  const stopped = await uploadsBelow(relative);
  for (const upload of stopped.filter((upload) => upload.done)) execFileSync("cmp", [upload.file, local.get(upload.metadata.relativePath)]);
  const held = new Set(stopped.filter((upload) => upload.result?.status === "added").map((upload) => upload.metadata.relativePath));

  // The next start sends the folder again: the folder upload keeps nothing to resume from.
  const env = { ...online.kept.env, SONVELLA_SERVER: online.fake.base, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS };
  const lines = await cli(["--until", "upload-finished", "--timeout", "120", "invoke", "upload", JSON.stringify({ folder })], env);
  const finished = lines.find((line) => line.event === "upload-finished")?.payload;
  assert.equal(finished?.type, "done", JSON.stringify(finished ?? lines.at(-1)));
  assert.deepEqual([finished.added, finished.skipped, finished.rejected], [tracks.length - held.size, held.size, []]);
  assert.equal(new Set(finished.trackIds).size, tracks.length);
  const after = await uploadsBelow(relative);
  for (const [path, file] of local) {
    const added = after.filter((upload) => upload.metadata.relativePath === path && upload.result?.status === "added");
    assert.equal(added.length, 1, `${path} went into the Kestle once`);
    execFileSync("cmp", [added[0].file, file]);
  }
  const at = midFile(before);
  const where = at ? `mid-file in ${at.metadata.filename} at offset ${at.offset}` :
    before.length === 0 ? "before the first file" : `between files, ${before.filter((upload) => upload.done).length} done`;
  return `stopped ${delay} ms after the start, ${where}; the next upload added ${finished.added}, skipped ${finished.skipped}`;
}
