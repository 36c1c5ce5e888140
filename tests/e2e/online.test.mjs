// Putting music online through sonvella-cli and the real dispatcher while nobody is signed in:
// every command answers as a signed-out user should see it.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, test } from "node:test";
import { keptFolders } from "./program.mjs";

const CLI = process.env.SONVELLA_CLI;
const folders = keptFolders("sonvella-online-e2e-");
after(() => folders.remove());

function cli(name, value) {
  const environment = { ...process.env, ...folders.env, SONVELLA_SERVER: "http://127.0.0.1:9" };
  return new Promise((resolve, reject) => {
    execFile(CLI, ["invoke", name, JSON.stringify(value)], { env: environment }, (error, stdout) => {
      const line = stdout.split("\n").find((text) => /^\{"(answer|error)"/.test(text));
      if (!line) return reject(new Error(`no answer from sonvella-cli: ${error?.message ?? stdout}`));
      resolve(JSON.parse(line));
    });
  });
}

test("signed out, the online commands say so", async () => {
  assert.deepEqual(await cli("online_start", { selection: { all: true }, convert: "flac" }), { error: "Sign in first" });
  assert.deepEqual(await cli("online_auto_folders", {}), { answer: [] });
  assert.deepEqual(await cli("online_status", {}), {
    answer: { waiting: 0, confirm: 0, full: 0, failed: 0, current: null, sent: 0, total: 0, error: null, attention: [] },
  });
  assert.deepEqual(await cli("upload", { folder: "/nowhere" }), { error: "Sign in to Sonvella first" });
});
