// A tag edit killed part-way: the program is killed with SIGKILL while an album edit of 12 FLAC
// files runs, then started again on the same folders. No temporary file is left, every file is
// whole (flac -t) and either as before or as edited, every edited file has its kept copy's row, and
// one undo puts the whole album back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { keptFolders } from "./program.mjs";
import { scanFolder, sqlite } from "./local_library.mjs";
import { startAndEnter } from "./origin_client.mjs";

const music = mkdtempSync(join(tmpdir(), "sonvella-tag-edit-kill-"));
const kept = keptFolders("sonvella-tag-edit-kill-data-");
const db = { home: kept.root };  // library.db lies in the kept data folder
const album = (path) => execFileSync("metaflac", ["--show-tag=ALBUM", path], { encoding: "utf8" }).trim();
const filesBelow = (folder) => readdirSync(folder, { recursive: true }).map(String);
let running;

after(async () => {
  await running?.stop();
  rmSync(music, { recursive: true, force: true });
  kept.remove();
});

test("a killed album edit leaves whole files, rows for the edited ones, and one undo", { timeout: 150_000 }, async () => {
  const noise = join(music, "noise.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", noise, "synth", "6", "whitenoise", "vol", "0.5"]);
  for (let i = 1; i <= 12; i++) {
    const path = join(music, `${String(i).padStart(2, "0")}.flac`);
    execFileSync("flac", ["-s", "-f", "-o", path, noise]);
    execFileSync("metaflac", ["--set-tag=ALBUM=Old", "--set-tag=ARTIST=Band", "--set-tag=ALBUMARTIST=Band",
      `--set-tag=TITLE=Song ${i}`, `--set-tag=TRACKNUMBER=${i}`, path]);
  }
  rmSync(noise);
  const env = { ...kept.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) };
  running = await startAndEnter({ env });
  await scanFolder({ ...running, home: kept.root }, { tracks: 12 });
  const [[albumId]] = sqlite(db, "SELECT DISTINCT album_id FROM tracks");

  const patch = running.request(`/api/library/albums/${albumId}`, {
    method: "PATCH", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "New" }) });
  patch.catch(() => {});
  for (let i = 0; i < 2000; i++) {
    if (sqlite(db, "SELECT count(*) FROM versions")[0][0] >= 2) break;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  const exited = new Promise((resolve) => running.process.once("exit", resolve));
  running.process.kill("SIGKILL");
  await exited;
  await running.stop();  // only its own temporary home is left to remove

  running = await startAndEnter({ env });
  // The folder is known: the start-up scan reads the changed files again. It counts only those,
  // so its end shows as the rows agreeing with the files' tags, not as a number of files done.
  const onDisk = new Map(readdirSync(music).filter((file) => file.endsWith(".flac"))
    .map((name) => [join(music, name), album(join(music, name)).replace(/^ALBUM=/, "")]));
  const rowsAgree = () => {
    const rows = new Map(sqlite(db, "SELECT path, album FROM tracks"));
    return rows.size === onDisk.size && [...onDisk].every(([path, name]) => rows.get(path) === name);
  };
  for (let i = 0; i < 600; i++) {
    if (!(await running.invoke("library_status")).scanning && rowsAgree()) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.ok(rowsAgree(), "the rows follow the files after the start-up scan");
  assert.deepEqual(filesBelow(music).filter((name) => /sonvella-(tmp|restore)/.test(name)), []);
  const rowsByPath = new Map(sqlite(db, "SELECT original, count(*) FROM versions GROUP BY original"));
  for (const name of readdirSync(music).filter((file) => file.endsWith(".flac"))) {
    const path = join(music, name);
    execFileSync("flac", ["-t", "-s", path]);
    const value = album(path);
    assert.ok(value === "ALBUM=Old" || value === "ALBUM=New", `${name}: ${value}`);
    if (value === "ALBUM=New") assert.equal(rowsByPath.get(path), 1, `${name} was edited without its row`);
  }

  const ids = sqlite(db, "SELECT DISTINCT album_id FROM tracks ORDER BY album = 'New' DESC").map(([id]) => id);
  const undone = await running.request(`/api/library/albums/${ids[0]}/match/undo`, { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  if (rowsByPath.size > 0) assert.equal(undone.status, 200, undone.body);
  for (const name of readdirSync(music).filter((file) => file.endsWith(".flac")))
    assert.equal(album(join(music, name)), "ALBUM=Old");
  assert.deepEqual(sqlite(db, "SELECT count(*) FROM versions"), [[0]]);
});
