// What the tests that end the program during its first scan share: the benchmarks' generated library
// (made once a run), fresh folders whose library.db already lists it, so that the next start scans
// it, and a wait on how far that scan got, read from the growth of library.db's log (a query from
// another process would be too slow to catch most moments).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { sqlite } from "../e2e/local_library.mjs";
import { keptFolders, python, startProgram, waitFor } from "../e2e/program.mjs";
import { sleep } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

/** `count` generated music files in a folder of their own: { music, files (sorted paths), remove() }. */
export function generatedLibrary(count) {
  const music = mkdtempSync(join(tmpdir(), "sonvella-crash-music-"));
  execFileSync(python, [join(here, "../../bench/library_generator/generate_library.py"), "--count", String(count),
    "--out", music], { stdio: "ignore" });
  const files = execFileSync("find", [music, "-type", "f", "(", "-name", "*.flac", "-o", "-name", "*.mp3", ")"],
    { encoding: "utf8", maxBuffer: 256 << 20 }).trim().split("\n").sort();
  assert.equal(files.length, count);
  return { music, files, remove: () => rmSync(music, { recursive: true, force: true }) };
}

/**
 * Fresh kept folders whose library.db lists `music` as the page's command would have added it,
 * not yet scanned: the first start (headless) makes library.db. Resolves with { folders, library
 * (for sqlite), logSize() (bytes of library.db's log now) }.
 */
export async function folderToScan(prefix, music) {
  const folders = keptFolders(prefix);
  const database = join(folders.data, "sonvella", "library.db");
  const library = { databasePath: database };
  const program = await startProgram({ env: folders.env });
  try {
    await waitFor(() => existsSync(database) &&
      sqlite(library, "SELECT count(*) FROM sqlite_master WHERE name = 'change_counts'")[0][0] === 1, "library.db");
  } finally {
    await program.stop();
  }
  sqlite(library, "INSERT INTO folders (path, added_at) VALUES (?, 0)", [music]);
  const log = `${database}-wal`;
  return { folders, library, logSize: () => (existsSync(log) ? statSync(log).size : 0) };
}

/**
 * Waits until library.db's log has grown to `size` bytes, or until the scan has written all `count`
 * rows first (looked at once a second).
 */
export async function untilLogReaches({ library, logSize }, size, count) {
  let lastCount = Date.now();
  while (logSize() < size) {
    if (Date.now() - lastCount > 1000) {
      if (sqlite(library, "SELECT count(*) FROM tracks")[0][0] === count) return;
      lastCount = Date.now();
    }
    await sleep(2);
  }
}
