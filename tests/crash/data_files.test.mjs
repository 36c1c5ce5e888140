// settings.json, desktop.json and cards.json under kill -9: sonvella-cli writes one of them over and
// over (one command per write, each answered when its file is in place) and is killed at a seeded
// moment. The file must parse, hold the last answered write or the one after it (never an older
// one, never a temporary's half), be what the next run reads, and the next run's write must land.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";
import { keptFolders } from "../e2e/program.mjs";
import { cli, cliAnswer, crashRounds, liveCli, namesBelow, parsedJson } from "./harness.mjs";

const WRITES = 40;
const kept = keptFolders("sonvella-crash-data-");
const env = { ...kept.env, HOME: kept.root, SONVELLA_SERVER: "" };
const data = join(kept.data, "sonvella");
const cardFolder = join(kept.root, "card");
mkdirSync(cardFolder);
after(() => kept.remove());

// Each writer: the command of its i-th write in a round, and which write of that round the stored
// file holds (-1: none of this round's), read from the file's parsed text.
const writers = [
  {
    file: "settings.json",
    write: async (round, i) => ["save_settings", { settings: { ...(await defaults()), folder: `/music/r${round}-${i}` } }],
    written: (stored, round) => indexIn(stored.folder, `/music/r${round}-`),
    read: async () => (await cliAnswer(env, "get_settings")).folder,
    stored: (stored) => stored.folder,
  },
  {
    file: "desktop.json",
    write: async (round, i) => ["set_server", { server: `http://127.0.0.1:${20000 + round * 1000 + i}` }],
    written: (stored, round) => (stored.server ? Number(new URL(stored.server).port) - 20000 - round * 1000 : -1),
    read: async () => (await cliAnswer(env, "desktop_info")).server,
    stored: (stored) => stored.server,
  },
  {
    file: "cards.json",
    write: async (round, i) => ["card_use", { playerId: `r${round}-${i}`, path: cardFolder }],
    // Every write adds a player: those of this round must be the first n, whole.
    written: (stored, round) => {
      const mine = Object.keys(stored).filter((player) => player.startsWith(`r${round}-`)).map((player) => Number(player.split("-")[1]));
      mine.sort((a, b) => a - b);
      mine.forEach((n, at) => assert.equal(n, at, `cards.json lost the player r${round}-${at}`));
      return mine.length - 1;
    },
    read: async (round) => (await cliAnswer(env, "card_get", { playerId: `r${round}-0` }))?.path ?? null,
    stored: (stored, round) => stored[`r${round}-0`] ?? null,
  },
];

let settingsDefaults;
async function defaults() {
  settingsDefaults ??= await cliAnswer(env, "get_settings");
  return settingsDefaults;
}
const indexIn = (value, prefix) => (typeof value === "string" && value.startsWith(prefix) ? Number(value.slice(prefix.length)) : -1);

for (const writer of writers) {
  test(`${writer.file} killed while written stays whole and keeps every answered write`, { timeout: 600_000 }, async () => {
    const path = join(data, writer.file);
    // Temporaries of this file: "<name>.sonvella-tmp.<pid>-<n>".
    const litter = new RegExp(`^${writer.file.replace(".", "\\.")}\\.sonvella-tmp\\.`);
    let earlier = 0;  // players of cards.json from earlier rounds, which must all stay
    await crashRounds(writer.file, async ({ index, between }) => {
      const clauses = [];
      for (let i = 0; i < WRITES; i++) {
        const [command, args] = await writer.write(index, i);
        clauses.push("invoke", command, JSON.stringify(args));
      }
      const run = liveCli(["--timeout", "120", ...clauses], env);
      // Killed once the writes are under way: after a seeded number of answers.
      const answersBeforeKill = between(1, WRITES - 2);
      await Promise.race([run.next(() => run.lines.filter((line) => "answer" in line).length >= answersBeforeKill), run.exited]);
      await run.kill();
      // On a quick machine the last writes may all be answered before the kill lands.
      const answered = run.lines.filter((line) => "answer" in line).length;

      const left = namesBelow(data, litter);
      const stored = parsedJson(writer.file, readFileSync(path, "utf8"));
      const at = writer.written(stored, index);
      assert.ok(at === answered - 1 || at === answered, `holds write ${at} after ${answered} answered`);
      if (writer.file === "cards.json") {
        assert.equal(Object.keys(stored).length, earlier + at + 1, "a player of an earlier round was lost");
        earlier += WRITES;
      }
      // The next run reads the file, not a temporary beside it, and its own write lands.
      assert.equal(await writer.read(index), writer.stored(stored, index));
      const rest = [];
      for (let i = writer.file === "cards.json" ? at + 1 : WRITES - 1; i < WRITES; i++) {
        const [command, args] = await writer.write(index, i);
        rest.push("invoke", command, JSON.stringify(args));
      }
      await cli(rest, env);
      const finished = parsedJson(writer.file, readFileSync(path, "utf8"));
      assert.equal(writer.written(finished, index), WRITES - 1);
      // The killed run's temporary (if the kill caught one) is gone after the next run's write.
      assert.deepEqual(namesBelow(data, litter), []);
      return `killed after ${answered} of ${WRITES} writes; ${left.length} temporaries beside it, none after the next run`;
    });
  });
}
