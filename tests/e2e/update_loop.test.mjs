// The program's own update loop: the running program, with its manifest address pointed at the
// fake update host, asks once about 20 s after its start, with no command, and says on standard
// error that the check failed when the host has no manifest.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { startProgram, waitFor } from "./program.mjs";

const FIRST_CHECK_MS = 20_000;
// A start and a check on a busy machine.
const LATE_BY_MS = 10_000;
// Long enough after the first check for a loop that forgot its hour to have asked again.
const NO_SECOND_CHECK_FOR_MS = 3_000;

// The fake update host (tests/fakes/update_server.mjs) on a folder of its own: { base, requests(), stop() }.
async function startUpdateHost(dir) {
  const script = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "update_server.mjs");
  const child = spawn(process.execPath, [script, "--dir", dir], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the update host ended (${code})`)));
  });
  lines.on("line", () => {});
  const requests = () => {
    try {
      return readFileSync(join(dir, "requests.jsonl"), "utf8").trim().split("\n").map((line) => JSON.parse(line));
    } catch {
      return [];
    }
  };
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await exited;
  };
  return { base: `http://127.0.0.1:${JSON.parse(first).port}`, requests, stop };
}

test("the running program asks for the update manifest once, about 20 s after its start", { timeout: 90_000 }, async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "sonvella-update-loop-"));
  const host = await startUpdateHost(dir);
  let program;
  try {
    const started = Date.now();
    program = await startProgram({ env: { SONVELLA_UPDATE_MANIFEST_URL: `${host.base}/downloads/sonvella-latest.json` } });
    const [asked] = await waitFor(() => host.requests().length > 0 && host.requests(), "the first manifest request",
      FIRST_CHECK_MS + LATE_BY_MS);
    const after = Date.now() - started;
    t.diagnostic(`first update check ${after} ms after the start`);
    assert.ok(after >= FIRST_CHECK_MS, `asked after ${after} ms`);
    assert.deepEqual([asked.method, asked.path], ["GET", "/downloads/sonvella-latest.json"]);
    assert.match(asked.userAgent, /^SonvellaDesktop\//);
    await waitFor(() => program.stderr().includes("Update check: "), "the failed check's line", 10_000);
    await new Promise((resolve) => setTimeout(resolve, NO_SECOND_CHECK_FOR_MS));
    assert.equal(host.requests().length, 1);
  } finally {
    await program?.stop();
    await host.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
