// Starting the program while it runs, and stopping it with work in flight, headless and on the same
// data folder: a second start hands over to the running program and prints a fresh address that
// opens the page signed in; a stop ends the calls it serves within seconds, and a start made while
// it stops waits for its end instead of running beside it. A tab left open across a restart says
// that it belongs to the earlier run and how to open the new one, and asks its address nothing more.
// Nothing planted at the names the program opens in its data folder holds up a start or a call.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { lstatSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "./fake_peer.mjs";
import { enterOrigin } from "./origin_client.mjs";
import { freePort, keptFolders, requestProgram, startProgram, waitFor } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 120_000 };
// The stale tab's screenshots (SONVELLA_START_STOP_SHOTS, else artifacts/start_stop here).
const SHOTS = process.env.SONVELLA_START_STOP_SHOTS || join(dirname(fileURLToPath(import.meta.url)), "artifacts", "start_stop");
const BIN = process.env.SONVELLA_BIN;

// The program started again by hand, as a user would from a terminal, on the same data folders:
// { lines (each printed line, with when it came), exit (resolves with the exit code), stop() }.
function startAgain(env) {
  const home = mkdtempSync(join(tmpdir(), "sonvella-again-"));
  const runtime = join(home, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const environment = { ...process.env };
  for (const name of Object.keys(environment)) if (name.startsWith("SONVELLA_")) delete environment[name];
  delete environment.DISPLAY;
  delete environment.WAYLAND_DISPLAY;
  const child = spawn(BIN, [], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...environment, SONVELLA_HEADLESS: "1", SONVELLA_PORT: "0", SONVELLA_SERVER: "http://127.0.0.1:9",
      SONVELLA_UPDATE_MANIFEST_URL: "http://127.0.0.1:9/downloads/sonvella-latest.json", HOME: home,
      XDG_RUNTIME_DIR: runtime, ...env },
  });
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => lines.push({ line, at: Date.now() }));
  child.stderr.resume();
  const exit = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal, at: Date.now() })));
  return {
    lines,
    exit,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exit;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

test("headless, a second start prints the running program's file and a fresh address that opens the page signed in, and ends", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-start-e2e-");
  const program = await startProgram({ env: folders.env });
  const again = startAgain(folders.env);
  try {
    const { code } = await again.exit;
    assert.equal(code, 0);
    assert.equal(again.lines.length, 2, JSON.stringify(again.lines));
    // First the running program's own file, for a click, as it printed it.
    assert.equal(again.lines[0].line, program.entryFile);
    const address = again.lines[1].line;
    // The same origin: the running program's own name.
    assert.ok(address.startsWith(`${program.origin}/?token=`), address);
    assert.match(address, /^http:\/\/[0-9a-f]{32}\.sonvella\.localhost:\d+\/\?token=[0-9a-f]+$/);
    assert.notEqual(address, program.address);
    // A browser that opens it is signed in to the page: it gets the entry page and its calls work.
    const entered = await enterOrigin({ ...program, address });
    assert.equal(typeof (await entered.invoke("desktop_info")).platform, "string");
    // It works once, as the first address does.
    const url = new URL(address);
    assert.equal((await requestProgram(program, `/${url.search}`)).status, 403);
  } finally {
    await again.stop();
    await program.stop();
    folders.remove();
  }
});

test("pipes and links at the names the program opens in its data folder hold up no start and no call", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-planted-e2e-");
  const data = join(folders.data, "sonvella");
  mkdirSync(data, { mode: 0o700 });
  // A pipe blocks whoever opens it to read until someone writes; a link leads elsewhere.
  const pipe = join(folders.root, "pipe");
  execFileSync("mkfifo", [pipe]);
  for (const name of ["settings.json", "desktop.json", "cards.json", "downloads.json", "library.db"])
    execFileSync("mkfifo", [join(data, name)]);
  symlinkSync(pipe, join(data, ".instance.lock"));
  let program;
  const again = [];
  try {
    program = await enterOrigin(await startProgram({ env: folders.env }));
    // Commands that read the program's own files answer, rather than wait on a pipe for good.
    assert.equal(typeof (await program.invoke("desktop_info")).platform, "string");
    assert.equal(typeof (await program.invoke("get_settings")), "object");
    // The claim was made in a file of its own, and a later start is handed over to it.
    assert.ok(lstatSync(join(data, ".instance.lock")).isFile());
    again.push(startAgain(folders.env));
    assert.equal((await again[0].exit).code, 0);
    assert.ok(again[0].lines[1]?.line.startsWith(`${program.origin}/?token=`), JSON.stringify(again[0].lines));
  } finally {
    for (const start of again) await start.stop();
    await program?.stop();
    folders.remove();
  }
});

test("a stop ends a slow call within seconds, and a start made meanwhile waits for the end, then runs", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-stop-e2e-");
  const fake = await startFakePeer("kestle");
  const env = { ...folders.env, SONVELLA_SERVER: fake.base };
  const program = await startProgram({ env });
  let again;
  try {
    const entered = await enterOrigin(program);
    // The page's call reaches a service that answers only after 20 s.
    const asked = Date.now();
    await fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/auth/status", actions: [{ delayMs: 20_000 }] } });
    const slow = entered.request("/api/auth/status").catch((error) => error);
    await waitFor(async () => (await fake.control("log")).some((entry) => entry.path === "/api/auth/status" && entry.start >= asked),
      "the slow call to reach the service");

    const ended = new Promise((resolve) => program.process.once("exit", (code) => resolve({ code, at: Date.now() })));
    const stopped = Date.now();
    program.process.kill("SIGTERM");
    again = startAgain(env);
    const { code, at } = await ended;
    assert.equal(code, 0);
    assert.ok(at - stopped < 5000, `the stopped program ended after ${at - stopped} ms`);
    await slow;

    // The start made meanwhile neither ran beside the ending program nor vanished: it printed its
    // own address once that program was gone, and runs.
    await waitFor(() => again.lines.length > 1, "the start made meanwhile to print its address", 20_000);
    assert.match(again.lines[0].line, /^file:\/\/\/.+\/sonvella-[0-9a-f]{12}\.html$/);
    assert.match(again.lines[1].line, /^http:\/\/[0-9a-f]{32}\.sonvella\.localhost:\d+\/\?token=[0-9a-f]+$/);
    assert.ok(again.lines[0].at >= at, "it waited for the stopping program's end");
    const exitedEarly = await Promise.race([again.exit, new Promise((resolve) => setTimeout(() => resolve(null), 500))]);
    assert.equal(exitedEarly, null, "it keeps running");
  } finally {
    await again?.stop();
    await program.stop();
    await fake.stop();
    folders.remove();
  }
});

test("a tab left open across a restart says it belongs to the earlier run and how to open the new one, and asks nothing more", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-restart-e2e-");
  // The same port after the restart, as with the program's usual port: the tab's address is then
  // answered again, by a run whose address it isn't.
  const env = { ...folders.env, SONVELLA_PORT: String(await freePort()) };
  const session = await startSignedIn({ env });
  let restarted;
  try {
    const { page } = session;
    await session.open("/library?type=artists");
    await page.getByRole("link", { name: "Songs" }).first().waitFor();
    await session.program.stop();
    restarted = await startProgram({ env: { ...env, SONVELLA_SERVER: session.fake.base,
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } });
    // The tab learns of the end from its event stream, or from the next screen's calls.
    await page.getByRole("link", { name: "Songs" }).first().click({ timeout: 5_000 }).catch(() => {});
    const card = page.getByRole("alert").filter({ hasText: "earlier run" });
    await card.waitFor({ timeout: 20_000 });
    await card.getByRole("heading", { name: "This tab belongs to an earlier run of Sonvella." }).waitFor();
    // How to get in now, as a user of an installed Sonvella does it: no script of the source checkout.
    await card.getByText("open the first line that the Sonvella running now printed", { exact: false }).waitFor();
    assert.match(await card.innerText(), /applications menu, or sonvella in a terminal/);
    assert.doesNotMatch(await card.innerText(), /scripts/);
    // Signing out or trying again can't help a tab whose run has ended.
    assert.equal(await card.getByRole("button").count(), 0);
    // Nor does the tab ask its old address anything more (the screenshots take some seconds).
    const asked = [];
    page.on("request", (request) => asked.push(request.url()));
    // How it looks, normal and small, light and dark.
    mkdirSync(SHOTS, { recursive: true });
    for (const [name, size] of [["normal", { width: 1280, height: 800 }], ["small", { width: 700, height: 600 }]]) {
      for (const colorScheme of ["light", "dark"]) {
        await page.setViewportSize(size);
        await page.emulateMedia({ colorScheme });
        await page.screenshot({ path: join(SHOTS, `stale-tab-${name}-${colorScheme}.png`) });
      }
    }
    assert.deepEqual(asked, []);
  } finally {
    await restarted?.stop();
    await session.stop();
    folders.remove();
  }
});
