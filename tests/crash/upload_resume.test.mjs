// An upload's resume record under kill -9: the real program, signed in to the fake Kestle (run under
// run_with_keyring.sh), puts a three-chunk album online and is killed at a seeded moment; the next
// start resumes or restarts it from its record. library.db passes its integrity check, every file
// linked before is still linked, the file the Kestle ends up holding is the local one byte for byte,
// and no file is created twice in the Kestle.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { onlineSuite, sha256Of, writeNoiseAlbum } from "../e2e/online_run.mjs";
import { crashRounds, ROUNDS, sleep, stopCleanly } from "./harness.mjs";

const name = (index) => `Round${index + 1}`;
const paths = [];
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
    assert.equal(await online.run.start(name(index)), 1);
    const delay = between(0, 1500);
    await sleep(delay);
    const [before] = await online.run.uploadsOf(`${name(index).toLowerCase()}/track.flac`);
    if (end === "stop") {
      await stopCleanly(online.run.program);
      await online.run.stop();  // only its folders: the process has ended
    } else {
      await online.run.kill();
    }
    await online.restart();

    const link = await online.run.waitLinked(path, 120);
    assert.equal(link[2], sha256Of(path));
    assert.deepEqual(online.run.query("PRAGMA integrity_check"), [["ok"]]);
    const uploads = (await online.run.uploadsOf(`${name(index).toLowerCase()}/track.flac`)).filter((upload) => upload.done);
    assert.equal(uploads.length, 1, "the file went into the Kestle once");
    execFileSync("cmp", [uploads[0].file, path]);
    for (const [earlier, sha256] of linked) assert.equal(online.run.link(earlier)?.[2], sha256, `${earlier} lost its link`);
    linked.set(path, link[2]);
    return `${end === "stop" ? "stopped" : "killed"} ${delay} ms after the start at offset ${before?.offset ?? "none"}${before?.done ? " (done)" : ""}`;
}
