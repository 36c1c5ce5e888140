// A first scan ended by kill -9 halfway: library.db still passes SQLite's integrity check, and the
// program's next start scans the rest, each file listed once. The library comes from the benchmarks'
// generator: SONVELLA_CRASH_FILES files (5,000 by default; the speed work runs it with 20,000).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { keptFolders, python, startProgram } from "./program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const count = Number(process.env.SONVELLA_CRASH_FILES || 5000);
const music = mkdtempSync(join(tmpdir(), "sonvella-crash-music-"));
const folders = keptFolders("sonvella-crash-");
const database = join(folders.data, "sonvella", "library.db");
after(() => {
  rmSync(music, { recursive: true, force: true });
  folders.remove();
});

// One statement on library.db from another process, as any SQLite client would run it.
function sqlite(statement) {
  const script =
    "import json, sqlite3, sys\ndb = sqlite3.connect(sys.argv[1], timeout=30)\n" +
    "rows = db.execute(sys.argv[2]).fetchall()\ndb.commit()\nprint(json.dumps(rows))";
  return JSON.parse(execFileSync(python, ["-c", script, database, statement], { encoding: "utf8", maxBuffer: 256 << 20 }));
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, condition, { polls = 1200, every = 100 } = {}) {
  for (let i = 0; i < polls; i++) {
    if (condition()) return;
    await sleep(every);
  }
  assert.fail(`waited in vain for ${what}`);
}

test("a first scan killed halfway leaves a sound library.db and the next scan completes it", async () => {
  execFileSync(python, [join(here, "../../bench/library_generator/generate_library.py"), "--count", String(count),
    "--out", music], { stdio: "ignore" });
  const files = execFileSync("find", [music, "-type", "f", "(", "-name", "*.flac", "-o", "-name", "*.mp3", ")"],
    { encoding: "utf8", maxBuffer: 256 << 20 }).trim().split("\n").sort();
  assert.equal(files.length, count);

  // The first start makes library.db; the folder is then added as the page's command adds it.
  let program = await startProgram({ env: folders.env });
  await waitFor("library.db", () => existsSync(database) &&
    sqlite("SELECT count(*) FROM sqlite_master WHERE name = 'change_counts'")[0][0] === 1);
  await program.stop();
  sqlite(`INSERT INTO folders (path, added_at) VALUES ('${music.replaceAll("'", "''")}', 0)`);

  // The next start scans it; the program is killed as soon as its log shows the first batches
  // committed (the log is watched, as a query from another process would be too slow to catch it).
  const log = `${database}-wal`;
  const logSize = () => (existsSync(log) ? statSync(log).size : 0);
  const startSize = logSize();
  program = await startProgram({ env: folders.env });
  await waitFor("the scan to commit rows", () => logSize() > startSize + (256 << 10), { polls: 12000, every: 5 });
  program.process.kill("SIGKILL");
  await new Promise((resolve) => program.process.once("exit", resolve));
  await program.stop();  // only its folders: the process has ended
  const written = sqlite("SELECT count(*) FROM tracks")[0][0];
  assert.ok(written > 0 && written < count, `killed halfway (${written} of ${count} rows)`);
  console.log(`killed with ${written} of ${count} rows written`);
  assert.deepEqual(sqlite("PRAGMA integrity_check"), [["ok"]]);

  program = await startProgram({ env: folders.env });
  try {
    await waitFor("the next scan to list every file, grouped", () => {
      const [[rows, grouped]] = sqlite("SELECT count(*), total(album_id != '' AND artist_id != '') FROM tracks");
      return rows === count && grouped === count;
    });
  } finally {
    await program.stop();
  }
  assert.deepEqual(sqlite("PRAGMA integrity_check"), [["ok"]]);
  const paths = sqlite("SELECT path FROM tracks").map(([path]) => path).sort();
  assert.deepEqual(paths, files);
});
