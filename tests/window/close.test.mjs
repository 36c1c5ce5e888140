// Closing the main window ends the program as cleanly as SIGTERM does, whatever it is doing: the
// windowed program starts on a library whose first scan is due (the benchmarks' generated library)
// and its window is closed, as the window manager's close button closes it (`wmctrl -c`), at a
// seeded moment of that scan. It exits 0 with no report of the sanitizers or of the C++ runtime
// (every thread stopped and joined), and library.db passes its integrity check. The screen is a
// virtual one with a window manager, as in smoke.sh. Run with node itself (not --test) on a
// session bus of its own: without Xvfb it ends with 77, which CTest takes for a skip.
// SONVELLA_CRASH_ROUNDS rounds (3 by default) of SONVELLA_CRASH_SEED's moments.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { sqlite } from "../e2e/local_library.mjs";
import { startProgram, waitFor } from "../e2e/program.mjs";
import { folderToScan, generatedLibrary, untilLogReaches } from "../crash/first_scan.mjs";
import { crashRounds, stopCleanly } from "../crash/harness.mjs";

const installed = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
if (!installed("Xvfb")) {
  console.error("window close: Xvfb is missing (scripts/setup installs it)");
  process.exit(77);
}
for (const tool of ["openbox", "wmctrl", "xprop"]) assert.ok(installed(tool), `${tool} is missing (scripts/setup installs it)`);

const ROUNDS = Number(process.env.SONVELLA_CRASH_ROUNDS || 3);
// Enough files that the scan is still running when the window has come up (a few seconds of it).
const COUNT = 10000;
const screen = {};
let generated;

// A screen of its own on a free display number, and a window manager on it.
before(async () => {
  screen.xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = await new Promise((resolve, reject) => {
    createInterface({ input: screen.xvfb.stdio[3] }).once("line", resolve);
    screen.xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  screen.env = { ...process.env, DISPLAY: `:${number.trim()}` };
  screen.wm = spawn("openbox", ["--sm-disable"], { env: screen.env, stdio: "ignore" });
  await waitFor(() => /window id/.test(spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: screen.env, encoding: "utf8" }).stdout),
    "the window manager");
  generated = generatedLibrary(COUNT);
});
after(() => {
  screen.wm?.kill();
  screen.xvfb?.kill();
  generated?.remove();
});

const windowListed = () => / Sonvella$/m.test(spawnSync("wmctrl", ["-l"], { env: screen.env, encoding: "utf8" }).stdout);

test("closing the window at any moment of the start-up scan ends the program cleanly", { timeout: 600_000 }, async () => {
  await crashRounds("window close during the scan", async ({ between }) => {
    const scan = await folderToScan("sonvella-window-close-", generated.music);
    try {
      const growth = between(0, 4096) << 10;
      const program = await startProgram({ env: {
        ...scan.folders.env, DISPLAY: screen.env.DISPLAY, SONVELLA_HEADLESS: "0", NO_AT_BRIDGE: "1",
        DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
        // No shader cache: nothing writes into the folders after the window is gone.
        MESA_SHADER_CACHE_DISABLE: "true", MESA_GLSL_CACHE_DISABLE: "true",
      } });
      try {
        await waitFor(windowListed, "the window");
        await untilLogReaches(scan, scan.logSize() + growth, COUNT);
        const rows = sqlite(scan.library, "SELECT count(*) FROM tracks")[0][0];
        await stopCleanly(program, () => execFileSync("wmctrl", ["-c", "Sonvella"], { env: screen.env }));
        assert.deepEqual(sqlite(scan.library, "PRAGMA integrity_check"), [["ok"]]);
        return `closed ${growth >> 10} KiB of log after the window came up, with ${rows} of ${COUNT} rows written`;
      } finally {
        await program.stop();
      }
    } finally {
      scan.folders.remove();
    }
  }, ROUNDS);
});
