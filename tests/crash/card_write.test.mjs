// A card write through the card bridge, as the page drives it, killed with SIGKILL at a seeded
// moment: each file on the card is whole, as before or as written, never a swap file's half under
// its name; nothing but the files and their swap files is left; the choice of the card survives;
// and the next run's writes complete, leaving no swap file behind.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { bridge, MiB, pattern, writeFile } from "../e2e/card_bridge.mjs";
import { keptFolders, startProgram } from "../e2e/program.mjs";
import { crashRounds, killNow, sleep, stopCleanly } from "./harness.mjs";

const SIZE = 12 * MiB;
const NAMES = ["old.bin", "new.bin"];
const kept = keptFolders("sonvella-crash-card-");
const scratch = mkdtempSync(join(tmpdir(), "sonvella-crash-card-root-"));
const root = join(scratch, "card");
const music = join(root, "Music");
after(() => {
  kept.remove();
  rmSync(scratch, { recursive: true, force: true });
});

const contentOf = (name) => {
  try {
    return readFileSync(join(music, name));
  } catch {
    return null;
  }
};

// What the card held after the last round, and whether it was chosen yet (the first round does).
let before;
let chosenOnce = false;

test("a card write killed at any moment leaves whole files and is redone by the next run", { timeout: 1_800_000 }, async () => {
  mkdirSync(music, { recursive: true });
  writeFileSync(join(music, "old.bin"), "old bytes");
  before = { "old.bin": Buffer.from("old bytes"), "new.bin": null };
  await crashRounds("card write", ({ index, between }) => writeRound(index, between, "kill"));
});

// The same moments, but the program is told to end (SIGTERM): the open writes are dropped and the
// program exits 0 with nothing reported; the card is left as after a kill. Under the sanitizers:
// SONVELLA_BIN=build-sanitize/apps/desktop/sonvella.
test("a card write stopped at any moment ends the program cleanly and is redone by the next run", { timeout: 1_800_000 }, async () => {
  if (!before) {
    mkdirSync(music, { recursive: true });
    writeFileSync(join(music, "old.bin"), "old bytes");
    before = { "old.bin": Buffer.from("old bytes"), "new.bin": null };
  }
  await crashRounds("card write stop", ({ index, between }) => writeRound(index, between, "stop"));
});

// One round: two 12 MiB writes through the bridge, the program ended ("kill": SIGKILL; "stop":
// SIGTERM, which must end it cleanly) after a seeded number of bridge calls; then the checks, and
// the next run's writes.
async function writeRound(index, between, end) {
    const bytes = pattern(SIZE, index + 1);
    let running = await startProgram({ env: kept.env });
    let calls = 0;
    const chunks = (2 * SIZE) / MiB;
    const killAfter = between(0, chunks + 3);  // past the chunks: between the closes
    try {
      const card = await bridge(running);
      // The first round chooses the card; later ones reach it as the page does after a start.
      const first = !chosenOnce;
      const chosen = await card.call(first ? "card_use" : "card_get", first ? { playerId: "p1", path: root } : { playerId: "p1" });
      chosenOnce = true;
      assert.deepEqual(chosen.answer, { path: root, name: "card" });
      const counted = { ...card, call: async (...args) => {
        const answer = await card.call(...args);
        calls++;
        return answer;
      } };
      let refused;
      const writes = (async () => {
        for (const name of NAMES) await writeFile(counted, root, `Music/${name}`, bytes);
      })();
      writes.catch((error) => { refused = error; });
      while (calls < killAfter && !(await Promise.race([writes.then(() => true, () => true), sleep(2).then(() => false)])));
      await sleep(between(0, 5));
      if (end === "stop") await stopCleanly(running);
      else await killNow(running.process);
      // A write may fail only because the end cut its connection.
      if (refused && calls < killAfter) assert.fail(`a write failed before the kill: ${refused.message}`);
    } finally {
      await running.stop();
    }

    for (const name of NAMES) {
      const now = contentOf(name);
      const whole = (now === null && before[name] === null) || (now !== null && (now.equals(bytes) || (before[name] && now.equals(before[name]))));
      assert.ok(whole, `${name} is neither as before nor as written (${now?.length ?? "missing"} bytes)`);
    }
    const left = readdirSync(music).sort();
    for (const name of left) assert.ok(NAMES.includes(name) || /^\.(old|new)\.bin\.sonvella-swap$/.test(name), `left ${name}`);

    running = await startProgram({ env: kept.env });
    try {
      const card = await bridge(running);
      assert.deepEqual(await card.call("card_get", { playerId: "p1" }), { answer: { path: root, name: "card" } });
      for (const name of NAMES) await writeFile(card, root, `Music/${name}`, bytes);
      assert.deepEqual(await card.call("fs_size", { root, rel: "Music/new.bin" }), { answer: bytes.length });
    } finally {
      await running.stop();
    }
    for (const name of NAMES) assert.ok(contentOf(name).equals(bytes), name);
    assert.deepEqual(readdirSync(music).sort(), ["new.bin", "old.bin"]);
    before = { "old.bin": bytes, "new.bin": bytes };
    return `${end === "stop" ? "stopped" : "killed"} after ${Math.min(calls, killAfter)} bridge calls, leaving ${left.join(", ")}`;
}
