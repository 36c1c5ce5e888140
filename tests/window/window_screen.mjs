// What the tests of the real window share: a virtual screen of its own (Xvfb on a free display
// number, writing its picture to a file) with a window manager, the program's window on it, and the
// window driven and read as a user and a screen reader do: the pointer and the keys through xdotool,
// the page's controls (role, name, value, place) through the accessibility bus.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { python, startProgram, waitFor } from "../e2e/program.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const installed = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;

/**
 * A 1280x800 screen and openbox on it. Resolves with { env (the test's environment with DISPLAY),
 * shot(png) (saves the screen, answers its count of colours), brightPixels(png, { x, y, width, height })
 * (saves that part of the screen, answers how many of its pixels are near white), stop() }.
 */
export async function startScreen() {
  const folder = mkdtempSync(join(tmpdir(), "sonvella-screen-"));
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-fbdir", folder],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  const number = await new Promise((resolve, reject) => {
    createInterface({ input: xvfb.stdio[3] }).once("line", resolve);
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  const env = { ...process.env, DISPLAY: `:${number.trim()}` };
  const wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" });
  await waitFor(() => /window id/.test(spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" }).stdout),
    "the window manager");
  return {
    env,
    shot: (png) => Number(execFileSync(python, [join(here, "screenshot.py"), join(folder, "Xvfb_screen0"), png], { encoding: "utf8" })),
    brightPixels: (png, { x, y, width, height }) => Number(execFileSync(python, [join(here, "screenshot.py"),
      join(folder, "Xvfb_screen0"), png, x, y, width, height, "--bright"].map(String), { encoding: "utf8" })),
    stop() {
      wm.kill();
      xvfb.kill();
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/**
 * The program with its window on `screen`, on the test's session bus (its keyring and its
 * accessibility bus); resolves like startProgram once the window manager lists the window.
 */
export async function startWindowed(screen, env = {}) {
  const program = await startProgram({ env: {
    ...env, DISPLAY: screen.env.DISPLAY, SONVELLA_HEADLESS: "0",
    DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
    // No shader cache: nothing writes into the folders after the window is gone.
    MESA_SHADER_CACHE_DISABLE: "true", MESA_GLSL_CACHE_DISABLE: "true",
  } });
  try {
    await waitFor(() => / Sonvella$/m.test(spawnSync("wmctrl", ["-l"], { env: screen.env, encoding: "utf8" }).stdout), "the window");
  } catch (error) {
    await program.stop();
    throw error;
  }
  return program;
}

/**
 * The page's objects as the accessibility bus shows them, of `role` and `name` (a name ending in
 * "*" matches by its start): [{ role, name, value, text, selected, x, y, width, height, showing, focused, enabled, pressed }].
 */
export function accessible(screen, role, name) {
  const args = [join(here, "accessible.py"), "sonvella", ...(role === undefined ? [] : [role]), ...(name === undefined ? [] : [name])];
  const out = execFileSync(python, ["-W", "ignore", ...args], { env: screen.env, encoding: "utf8", maxBuffer: 64 << 20 });
  return out.split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

/** Waits until one shown object of `role` and `name` is there; resolves with it. */
export const shown = (screen, role, name, ms = 30_000) =>
  waitFor(() => accessible(screen, role, name).find((found) => found.showing && found.width > 0),
    () => `${role} "${name}" in the window (on "${pageTitle(screen)}")`, ms);

/** The document's title, which names the page shown. */
export const pageTitle = (screen) => accessible(screen, "document web")[0]?.name ?? "";

/** Runs xdotool on the screen. */
export const xdotool = (screen, ...args) => execFileSync("xdotool", args.map(String), { env: screen.env });

/** Clicks the middle of an object found with `accessible`, with the pointer (button 1 unless told). */
export function clickOn(screen, found, button = 1) {
  assert.ok(found && found.width > 0, "a control on the screen to click");
  xdotool(screen, "mousemove", Math.round(found.x + found.width / 2), Math.round(found.y + found.height / 2), "click", button);
}

/** Waits until the control `role` `name` is shown and clicks it. */
export async function click(screen, role, name) {
  clickOn(screen, await shown(screen, role, name));
}

/** The text selected on the screen (X's primary selection): what a drag over the page selected. */
export const selectedText = (screen) =>
  execFileSync(python, ["-W", "ignore", join(here, "selection.py")], { env: screen.env, encoding: "utf8" });
