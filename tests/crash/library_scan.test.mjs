// library.db during a first scan, killed with SIGKILL at a seeded moment: the file still passes
// SQLite's integrity check, every row committed before the kill is still there, and the program's
// next start scans the rest, each file listed once and grouped. The library comes from the
// benchmarks' generator: SONVELLA_CRASH_FILES files (2,000 by default; the speed work runs 20,000).
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { sqlite } from "../e2e/local_library.mjs";
import { startProgram, waitFor } from "../e2e/program.mjs";
import { folderToScan, generatedLibrary, untilLogReaches } from "./first_scan.mjs";
import { crashRounds, killNow, stopCleanly } from "./harness.mjs";

const count = Number(process.env.SONVELLA_CRASH_FILES || 2000);
let generated;
after(() => generated?.remove());

test("a first scan killed at any moment leaves a sound library.db and the next start completes it", { timeout: 1_800_000 }, async () => {
  const files = listed();
  await crashRounds("library.db scan", ({ between }) => scanRound(files, between, "kill"));
});

// The same moments of the scan, but the program is told to end (SIGTERM) rather than killed: the
// scan thread, its progress ticker and the change debouncer stop and are joined before what they use
// goes, so the program exits 0 with nothing reported. Under the sanitizers:
// SONVELLA_BIN=build-sanitize/apps/desktop/sonvella.
test("a first scan stopped at any moment ends the program cleanly and the next start completes it", { timeout: 1_800_000 }, async () => {
  await crashRounds("library.db scan stop", ({ between }) => scanRound(listed(), between, "stop"));
});

// The library's files, generated once for both tests.
function listed() {
  generated ??= generatedLibrary(count);
  return generated.files;
}

// One round: the program scans the library's first time and is ended ("kill": SIGKILL; "stop":
// SIGTERM, which must end it cleanly) once the log grew by a seeded amount; then the checks.
async function scanRound(files, between, end) {
    const scan = await folderToScan("sonvella-crash-scan-", generated.music);
    const { folders, library } = scan;
    try {
      // The next start scans it, and is ended once library.db's log has grown by a seeded amount
      // (0: at once), or when the scan has written every row first.
      const growth = between(0, 3072) << 10;
      const target = scan.logSize() + growth;
      let program = await startProgram({ env: folders.env });
      await untilLogReaches(scan, target, count);
      if (end === "stop") await stopCleanly(program);
      else await killNow(program.process);
      await program.stop();  // only its folders: the process has ended
      assert.deepEqual(sqlite(library, "PRAGMA integrity_check"), [["ok"]]);
      const before = sqlite(library, "SELECT path FROM tracks").map(([path]) => path);

      program = await startProgram({ env: folders.env });
      try {
        await waitFor(() => {
          const [[rows, grouped]] = sqlite(library, "SELECT count(*), total(album_id != '' AND artist_id != '') FROM tracks");
          return rows === count && grouped === count;
        }, "the next scan to list every file, grouped", 180_000);
      } finally {
        await program.stop();
      }
      assert.deepEqual(sqlite(library, "PRAGMA integrity_check"), [["ok"]]);
      const paths = sqlite(library, "SELECT path FROM tracks").map(([path]) => path).sort();
      assert.deepEqual(paths, files);
      return `${end === "stop" ? "stopped" : "killed"} at ${growth >> 10} KiB of log with ${before.length} of ${count} rows written`;
    } finally {
      folders.remove();
    }
}
