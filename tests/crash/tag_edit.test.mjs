// library.db and the files during a tag edit of an album: the program is killed with SIGKILL at a
// seeded moment of an album edit of 12 FLAC files, then started again on the same folders. No
// temporary file is left, every file is whole (flac -t) and either as before or as edited, every
// edited file has its kept copy's row, library.db passes its integrity check, and one undo puts the
// whole album back, which is where the next round starts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { keptFolders } from "../e2e/program.mjs";
import { invokeOnceOpen, scanFolder, sqlite } from "../e2e/local_library.mjs";
import { startAndEnter } from "../e2e/origin_client.mjs";
import { crashRounds, killNow, sleep } from "./harness.mjs";

const music = mkdtempSync(join(tmpdir(), "sonvella-tag-edit-kill-"));
const kept = keptFolders("sonvella-tag-edit-kill-data-");
const db = { home: kept.root };  // library.db lies in the kept data folder
const env = { ...kept.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) };
const album = (path) => execFileSync("metaflac", ["--show-tag=ALBUM", path], { encoding: "utf8" }).trim();
const filesBelow = (folder) => readdirSync(folder, { recursive: true }).map(String);
const flacs = () => readdirSync(music).filter((file) => file.endsWith(".flac")).map((name) => join(music, name));
let running;

after(async () => {
  await running?.stop();
  rmSync(music, { recursive: true, force: true });
  kept.remove();
});

// The start-up scan reads the files changed since the last run again. It counts only those, so its
// end shows as the rows agreeing with the files' tags, not as a number of files done. The library
// opens in the background after a start, the more slowly after a kill, and on a busy machine a
// start and its scan can take minutes: the wait is for the condition, with a bound far past that,
// and a failure says what disagreed. Returns how long it took.
const ROWS_FOLLOW_WITHIN_MS = 300_000;

async function waitUntilRowsFollowFiles() {
  const began = Date.now();
  const onDisk = new Map(flacs().map((path) => [path, album(path).replace(/^ALBUM=/, "")]));
  const rowsAgree = () => {
    const rows = new Map(sqlite(db, "SELECT path, album FROM tracks"));
    return rows.size === onDisk.size && [...onDisk].every(([path, name]) => rows.get(path) === name);
  };
  let scanning = true;
  while (Date.now() - began < ROWS_FOLLOW_WITHIN_MS) {
    scanning = (await invokeOnceOpen(running, "library_status")).scanning;
    if (!scanning && rowsAgree()) return Date.now() - began;
    await sleep(100);
  }
  const rows = sqlite(db, "SELECT path, album, size, mtime FROM tracks ORDER BY path");
  const files = [...onDisk].map(([path, name]) => [path, name, statSync(path).size, Math.floor(statSync(path).mtimeMs / 1000)]);
  assert.ok(rowsAgree(), `the rows follow the files after the start-up scan (scanning: ${scanning}; ` +
    `rows: ${JSON.stringify(rows)}; files: ${JSON.stringify(files)}; folder scans: ` +
    `${JSON.stringify(sqlite(db, "SELECT * FROM folder_scans"))})`);
  return Date.now() - began;
}

test("an album edit killed at any moment leaves whole files, rows for the edited ones, and one undo", { timeout: 1_800_000 }, async () => {
  const noise = join(music, "noise.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", noise, "synth", "6", "whitenoise", "vol", "0.5"]);
  for (let i = 1; i <= 12; i++) {
    const path = join(music, `${String(i).padStart(2, "0")}.flac`);
    execFileSync("flac", ["-s", "-f", "-o", path, noise]);
    execFileSync("metaflac", ["--set-tag=ALBUM=Old", "--set-tag=ARTIST=Band", "--set-tag=ALBUMARTIST=Band",
      `--set-tag=TITLE=Song ${i}`, `--set-tag=TRACKNUMBER=${i}`, path]);
  }
  rmSync(noise);
  running = await startAndEnter({ env });
  await scanFolder({ ...running, home: kept.root }, { tracks: 12 });

  await crashRounds("library.db tag edit", async ({ index, between }) => {
    if (index > 0) {
      running = await startAndEnter({ env });
      await waitUntilRowsFollowFiles();
    }
    const [[albumId]] = sqlite(db, "SELECT DISTINCT album_id FROM tracks");
    // Killed once a seeded number of files have their kept copy (0: as soon as the edit is asked
    // for; 12: once every file is edited), a seeded few milliseconds later.
    const keptCopies = between(0, 12);
    const patch = running.request(`/api/library/albums/${albumId}`, {
      method: "PATCH", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "New" }) });
    patch.catch(() => {});
    for (let i = 0; i < 4000; i++) {
      if (sqlite(db, "SELECT count(*) FROM versions")[0][0] >= keptCopies) break;
      await sleep(5);
    }
    await sleep(between(0, 20));
    await killNow(running.process);
    await running.stop();  // only its own temporary home is left to remove

    running = await startAndEnter({ env });
    const followed = await waitUntilRowsFollowFiles();
    assert.deepEqual(sqlite(db, "PRAGMA integrity_check"), [["ok"]]);
    assert.deepEqual(filesBelow(music).filter((name) => /sonvella-(tmp|restore)/.test(name)), []);
    const rowsByPath = new Map(sqlite(db, "SELECT original, count(*) FROM versions GROUP BY original"));
    let edited = 0;
    for (const path of flacs()) {
      execFileSync("flac", ["-t", "-s", path]);
      const value = album(path);
      assert.ok(value === "ALBUM=Old" || value === "ALBUM=New", `${path}: ${value}`);
      if (value === "ALBUM=New") {
        edited++;
        assert.equal(rowsByPath.get(path), 1, `${path} was edited without its row`);
      }
    }

    const ids = sqlite(db, "SELECT DISTINCT album_id FROM tracks ORDER BY album = 'New' DESC").map(([id]) => id);
    const undone = await running.request(`/api/library/albums/${ids[0]}/match/undo`, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    if (rowsByPath.size > 0) assert.equal(undone.status, 200, undone.body);
    for (const path of flacs()) assert.equal(album(path), "ALBUM=Old");
    assert.deepEqual(sqlite(db, "SELECT count(*) FROM versions"), [[0]]);
    await running.stop();
    running = undefined;
    return `killed at ${keptCopies} kept copies with ${edited} of 12 files edited; the rows followed ${followed} ms after the start`;
  });
});
