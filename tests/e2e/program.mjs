// Starts the real program without a window for the browser tests, and opens Debian's Chromium on it.
// Headless, the program prints the private file that lets a browser in (a file URL, for a click)
// and then the address to open with its one-time token (for pasting).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const DEFAULT_BIN = "/work/main/build/apps/desktop/sonvella";
const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 5_000;

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The test runner's environment without what would tie the program to this desktop session.
function isolatedEnvironment() {
  const environment = { ...process.env };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"]) delete environment[name];
  for (const name of Object.keys(environment)) if (name.startsWith("SONVELLA_")) delete environment[name];
  return environment;
}

// Debian's own Python, started directly: a version manager's shim earlier on the PATH costs a
// second or more a call on a busy machine, and its Python may lack mutagen.
export const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

/** The program the tests start: SONVELLA_BIN, else the main checkout's build. */
export const programBinary = () => process.env.SONVELLA_BIN || DEFAULT_BIN;

/**
 * Starts the program headless on a free port, in fresh data, config, cache and runtime folders.
 * Resolves with { entryFile (the file URL printed first, when there is one), address, origin, port,
 * host, home, stderr(), laterLines() (what it printed after the address), stop() } once the
 * address is printed.
 */
export async function startProgram({ env = {}, bin = programBinary() } = {}) {
  const home = mkdtempSync(join(tmpdir(), "sonvella-e2e-"));
  const folders = {};
  for (const name of ["data", "config", "cache", "runtime", "home"]) {
    folders[name] = join(home, name);
    mkdirSync(folders[name], { mode: 0o700 });
  }
  const child = spawn(bin, [], {
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...isolatedEnvironment(),
      SONVELLA_HEADLESS: "1",
      SONVELLA_PORT: "0",
      // Nothing outside this machine is ever reached: the service and the update host default
      // to a closed loopback port; tests that need them point these at the fakes.
      SONVELLA_SERVER: "http://127.0.0.1:9",
      SONVELLA_UPDATE_MANIFEST_URL: "http://127.0.0.1:9/downloads/sonvella-latest.json",
      HOME: folders.home,
      XDG_DATA_HOME: folders.data,
      XDG_CONFIG_HOME: folders.config,
      XDG_CACHE_HOME: folders.cache,
      XDG_RUNTIME_DIR: folders.runtime,
      ...env,
    },
  });

  let errors = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => {
    errors += text;
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  async function stop() {
    // A program that never started (no such file) has no process to end.
    if (child.pid !== undefined && child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    }
    rmSync(home, { recursive: true, force: true });
  }

  const lines = createInterface({ input: child.stdout });
  // Every line is read, so the program never blocks on a full pipe, and kept from the first on:
  // with a window, an address of the test's own comes right after the first (SONVELLA_TEST_ENTRY).
  const printed = [];
  lines.on("line", (line) => printed.push(line));
  let timer;
  try {
    // Lines of one write come in one go: they are taken from what was kept, not awaited one by one.
    const addressLines = new Promise((resolve) => {
      const look = () => {
        const at = printed.findIndex((line) => !line.startsWith("file://"));
        if (at < 0) return;
        lines.off("line", look);
        resolve(at === 0 ? [undefined, printed[0]] : [printed[0], printed[at]]);
      };
      lines.on("line", look);
    });
    const [entryFile, address] = await Promise.race([
      addressLines,
      exited.then(({ code, signal }) => {
        throw new Error(`the program ended before printing its address (${signal ?? `exit ${code}`})\n${errors}`);
      }),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`the program printed no address in time\n${errors}`)), START_TIMEOUT_MS);
      }),
      new Promise((_, reject) => child.once("error", reject)),
    ]);
    const url = new URL(address);
    const before = entryFile === undefined ? 1 : 2;
    return {
      entryFile,
      address,
      origin: url.origin,
      host: url.host,
      port: Number(url.port),
      home,
      process: child,
      stderr: () => errors,
      laterLines: () => printed.slice(before),
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Data, config and cache folders that outlive one run of the program, for tests that start it
 * again on them or read what it left: { root, data, config, cache, env (their XDG_*_HOME
 * variables, for startProgram), remove() }. The root holds nothing else the test does not put there.
 */
export function keptFolders(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  const kept = { root };
  for (const name of ["data", "config", "cache"]) {
    kept[name] = join(root, name);
    mkdirSync(kept[name], { mode: 0o700 });
  }
  kept.env = { XDG_DATA_HOME: kept.data, XDG_CONFIG_HOME: kept.config, XDG_CACHE_HOME: kept.cache };
  kept.remove = () => rmSync(root, { recursive: true, force: true });
  return kept;
}

/**
 * Sends one request to the program from Node. Node does not resolve *.localhost, so it connects to
 * 127.0.0.1 and names the program's host in the Host header, as a browser would.
 */
export function requestProgram(program, path, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const outgoing = httpRequest(
      { host: "127.0.0.1", port: program.port, path, method, headers: { Host: program.host, ...headers } },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () =>
          resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }),
        );
        response.on("error", reject);
      },
    );
    outgoing.on("error", reject);
    outgoing.end(body);
  });
}

/** Launches Debian's Chromium headless with a fresh profile; resolves with { context, close() }. */
export async function launchBrowser(options = {}) {
  const { chromium } = await import("playwright-core");
  const profile = mkdtempSync(join(tmpdir(), "sonvella-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_ARGS,
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The invoke key of an entry page's text, as the page's own script reads it from the attribute.
export function invokeKeyOf(html) {
  const written = /<meta name="sonvella-invoke-key" content="([^"]+)">/.exec(html)?.[1];
  if (written === undefined) return undefined;
  const entities = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"' };
  return written.replace(/&(amp|lt|gt|quot);/g, (entity) => entities[entity]);
}

/**
 * Polls `check` every 100 ms until it answers something truthy, which it resolves with; `what`
 * (a text, or a function giving one when the time is up) names what was awaited.
 */
export async function waitFor(check, what, ms = 30_000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/**
 * Stops a started program and answers how long that took; fails when it didn't end by itself
 * and had to be killed (5 s after its SIGTERM).
 */
export async function timedStop(program) {
  const started = Date.now();
  await program.stop();
  const took = Date.now() - started;
  assert.notEqual(program.process.signalCode, "SIGKILL", `the program ended by itself (after ${took} ms), not killed`);
  return took;
}

/** A loopback port nothing listens on right now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
