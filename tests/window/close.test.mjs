// Closing the main window ends the program as cleanly as SIGTERM does, whatever it is doing: the
// windowed program starts on a library whose first scan is due (the benchmarks' generated library),
// or rips a disc from the disc-image drive, and its window is closed, as the window manager's close
// button closes it (`wmctrl -c`), at a seeded moment of that work. It exits 0 with no report of the
// sanitizers or of the C++ runtime (every thread stopped and joined); after the scan, library.db
// passes its integrity check. The screen is a virtual one with a window manager, as in smoke.sh.
// Run with node itself (not --test) on a session bus of its own: without Xvfb it ends with 77,
// which CTest takes for a skip. SONVELLA_CRASH_ROUNDS rounds of each (3 of the scan and 1 of the
// rip by default) of SONVELLA_CRASH_SEED's moments.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startFakePeer } from "../e2e/fake_peer.mjs";
import { sqlite } from "../e2e/local_library.mjs";
import { enterOrigin } from "../e2e/origin_client.mjs";
import { keptFolders, waitFor } from "../e2e/program.mjs";
import { folderToScan, generatedLibrary } from "../crash/first_scan.mjs";
import { crashRounds, sleep, stopCleanly } from "../crash/harness.mjs";
import { installed, startScreen, startWindowed as startOnScreen } from "./window_screen.mjs";

if (!installed("Xvfb")) {
  console.error("window close: Xvfb is missing (scripts/setup installs it)");
  process.exit(77);
}
for (const tool of ["openbox", "wmctrl", "xprop"]) assert.ok(installed(tool), `${tool} is missing (scripts/setup installs it)`);

const ROUNDS = Number(process.env.SONVELLA_CRASH_ROUNDS || 3);
// Enough files that the scan is still running when the window has come up (a few seconds of it).
const COUNT = 20000;
// The rip's rounds cost several seconds each: one unless more are asked for.
const RIP_ROUNDS = Number(process.env.SONVELLA_CRASH_ROUNDS || 1);
let screen;
let generated;
// Folders whose library.db lists the generated library, not yet scanned: each round scans a copy.
let unscanned;

// A screen of its own on a free display number, and a window manager on it.
before(async () => {
  screen = await startScreen();
  generated = generatedLibrary(COUNT);
  unscanned = await folderToScan("sonvella-window-close-", generated.music);
});
after(() => {
  screen?.stop();
  generated?.remove();
  unscanned?.folders.remove();
});

// The program with its window on the screen, on `env`'s folders, without the accessibility bridge.
const startWindowed = (env) => startOnScreen(screen, { ...env, NO_AT_BRIDGE: "1" });

// Closes the window as its close button does, and checks that the program ended cleanly.
const closeCleanly = (program) => stopCleanly(program, () => execFileSync("wmctrl", ["-c", "Sonvella"], { env: screen.env }));

test("closing the window at any moment of the start-up scan ends the program cleanly", { timeout: 600_000 }, async () => {
  await crashRounds("window close during the scan", async ({ between }) => {
    const folders = keptFolders("sonvella-window-close-");
    cpSync(unscanned.folders.data, folders.data, { recursive: true });
    const library = { databasePath: join(folders.data, "sonvella", "library.db") };
    try {
      // Closed once the scan has written a seeded number of rows (at once if it has already).
      const target = between(0, COUNT / 2);
      const program = await startWindowed(folders.env);
      try {
        const rows = await waitFor(() => {
          const [[written]] = sqlite(library, "SELECT count(*) FROM tracks");
          return written >= target && { written };
        }, "the scan's rows", 120_000);
        await closeCleanly(program);
        assert.deepEqual(sqlite(library, "PRAGMA integrity_check"), [["ok"]]);
        return `closed at ${target} rows, with ${rows.written} of ${COUNT} written`;
      } finally {
        await program.stop();
      }
    } finally {
      folders.remove();
    }
  }, ROUNDS);
});

// A rip started through the origin beside the window (an address of the test's own), of a
// three-track disc read a little slowly, against the fake lookups.
test("closing the window at any moment of a rip ends the program cleanly", { timeout: 600_000 }, async () => {
  const fakes = [await startFakePeer("musicbrainz"), await startFakePeer("cover_art"), await startFakePeer("ctdb")];
  const [musicbrainz, cover, ctdb] = fakes;
  const discs = mkdtempSync(join(tmpdir(), "sonvella-window-disc-"));
  const disc = join(discs, "closed.json");
  writeFileSync(disc, JSON.stringify({ sectorMicros: 200,
    tracks: [{ sectors: 900, seed: 41 }, { sectors: 3000, seed: 42 }, { sectors: 800, seed: 43 }] }));
  try {
    await crashRounds("window close during a rip", async ({ between }) => {
      const delay = between(0, 3000);
      const running = await startWindowed({ SONVELLA_TEST_ENTRY: "1", SONVELLA_DISC_IMAGE: disc,
        SONVELLA_MUSICBRAINZ_URL: `${musicbrainz.base}/ws/2`, SONVELLA_COVER_ART_URL: cover.base,
        SONVELLA_CTDB_URL: `${ctdb.base}/lookup2.php` });
      try {
        const program = await enterOrigin({ ...running, address: running.laterLines()[0] });
        const loaded = await program.invoke("load_disc", { driveId: "image:closed" });
        const album = { ...loaded.albums[0], title: "Closed", artist: "Band" };
        const started = Date.now();
        assert.equal(await program.invoke("start_rip", { album, tracks: [] }), null);
        await sleep(Math.max(0, delay - (Date.now() - started)));
        const written = readdirSync(join(running.home, "home"), { recursive: true }).map(String).filter((name) => /\.flac$/.test(name));
        await closeCleanly(running);
        return `closed ${delay} ms into the rip with ${written.length} of 3 tracks written`;
      } finally {
        await running.stop();
      }
    }, RIP_ROUNDS);
  } finally {
    rmSync(discs, { recursive: true, force: true });
    for (const fake of fakes) await fake.stop();
  }
});
