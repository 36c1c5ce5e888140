// Closing the main window ends the program as cleanly as SIGTERM does, whatever it is doing: the
// windowed program starts on a library whose first scan is due (the benchmarks' generated library),
// or rips a disc from the disc-image drive, and its window is closed, as the window manager's close
// button closes it (`wmctrl -c`), at a seeded moment of that work. It exits 0 with no report of the
// sanitizers or of the C++ runtime (every thread stopped and joined); after the scan, library.db
// passes its integrity check. The screen is a virtual one with a window manager, as in smoke.sh.
// Run with node itself (not --test) on a session bus of its own: without Xvfb it ends with 77,
// which CTest takes for a skip. SONVELLA_CRASH_ROUNDS rounds of each (3 of the scan and 1 of the
// rip by default) of SONVELLA_CRASH_SEED's moments. And a window closed opens again where it stood,
// as the window manager placed it or moved it; one saved off every screen opens on the screen.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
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
for (const tool of ["openbox", "wmctrl", "xprop", "xwininfo"]) assert.ok(installed(tool), `${tool} is missing (scripts/setup installs it)`);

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

// Where the window's frame stands on the screen, as the X server has it: the client's place less the
// frame's left and top edges that the window manager drew around it.
function framePlace() {
  const id = /^(0x[0-9a-f]+) .* Sonvella$/m.exec(execFileSync("wmctrl", ["-l"], { env: screen.env, encoding: "utf8" }))[1];
  const info = execFileSync("xwininfo", ["-id", id], { env: screen.env, encoding: "utf8" });
  const [x, y] = ["X", "Y"].map((axis) => Number(new RegExp(`Absolute upper-left ${axis}:\\s+(-?\\d+)`).exec(info)[1]));
  const extents = execFileSync("xprop", ["-id", id, "_NET_FRAME_EXTENTS"], { env: screen.env, encoding: "utf8" });
  const [left, , top] = (/= (.*)$/m.exec(extents)?.[1] ?? "0, 0, 0, 0").split(",").map(Number);
  return { x: x - left, y: y - top };
}

test("the window opens again where it was closed, placed or moved by the window manager, and on the screen", { timeout: 300_000 }, async () => {
  const folders = keptFolders("sonvella-window-place-");
  // Waits for the window to stand still where the window manager put it.
  const settled = async () => {
    let last = null;
    return waitFor(() => {
      const now = framePlace();
      const still = last && now.x === last.x && now.y === last.y;
      last = now;
      return still && now;
    }, "the window in its place");
  };
  const started = [];
  const reopened = async () => {
    const program = await startWindowed(folders.env);
    started.push(program);
    return { program, place: await settled() };
  };
  try {
    // Placed by the window manager at the first start, never moved.
    const first = await reopened();
    await closeCleanly(first.program);
    const second = await reopened();
    assert.deepEqual(second.place, first.place, "the window placed by the window manager opened elsewhere");
    // Made smaller and moved by the window manager, still whole on the screen.
    execFileSync("wmctrl", ["-r", "Sonvella", "-e", "0,140,90,900,600"], { env: screen.env });
    await waitFor(() => {
      const now = framePlace();
      return now.x !== first.place.x || now.y !== first.place.y;
    }, "the window moved");
    const moved = await settled();
    await closeCleanly(second.program);
    const third = await reopened();
    assert.deepEqual(third.place, moved, "the moved window opened elsewhere");
    await closeCleanly(third.program);
    // Saved on a screen that has gone: it opens on this one.
    writeFileSync(join(folders.config, "sonvella", ".window-state.json"), JSON.stringify({ width: 900, height: 600, x: 5000, y: -4000 }));
    const { program, place } = await reopened();
    assert.ok(place.x >= 0 && place.y >= 0 && place.x + 900 <= 1280 && place.y + 600 <= 800, `the window opened off the screen, at ${JSON.stringify(place)}`);
    await closeCleanly(program);
  } finally {
    for (const program of started) await program.stop();
    folders.remove();
  }
});
