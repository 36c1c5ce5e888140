// The kill -9 harness: each writer of a file people rely on runs in rounds, each round starting the
// real program or sonvella-cli, killing it with SIGKILL at a moment drawn from a seeded generator,
// and checking what it left and that the next run completes the work. SONVELLA_CRASH_ROUNDS says
// how many rounds each writer runs (CI runs a few; 20 is the figure for a long run) and
// SONVELLA_CRASH_SEED which moments: a failing round names its seed and moment, so it runs again.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { cli } from "../e2e/cli_run.mjs";

export { cli, liveCli } from "../e2e/cli_run.mjs";

export const ROUNDS = Number(process.env.SONVELLA_CRASH_ROUNDS || 2);
export const SEED = Number(process.env.SONVELLA_CRASH_SEED || 1);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A small seeded generator (mulberry32) of numbers in [0, 1), one stream per writer and seed.
export function seededRandom(name, seed = SEED) {
  let state = seed >>> 0;
  for (const char of name) state = Math.imul(state ^ char.charCodeAt(0), 2654435761) >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * Runs `round({ index, random, between })` `rounds` times (ROUNDS unless given) for the writer
 * `name`; `between(low, high)` draws a whole number in [low, high] from the writer's seeded stream.
 * Each round's moment is printed, and a failure says which seed and round to run again.
 */
export async function crashRounds(name, round, rounds = ROUNDS) {
  const random = seededRandom(name);
  const between = (low, high) => low + Math.floor(random() * (high - low + 1));
  for (let index = 0; index < rounds; index++) {
    try {
      const note = await round({ index, random, between });
      console.log(`${name} round ${index + 1}/${rounds} (seed ${SEED}): ${note ?? "ok"}`);
    } catch (error) {
      error.message = `${name} round ${index + 1} of seed ${SEED}: ${error.message}`;
      throw error;
    }
  }
}

/** Ends a child process with SIGKILL and waits until it has ended. */
export async function killNow(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGKILL");
  await exited;
}

/**
 * Ends a started program with SIGTERM, as the desktop's log-out or `kill` does (or as `end(child)`
 * ends it: closing its window, say), and checks that it stopped cleanly: exit status 0 and no
 * report of the sanitizers or of the C++ runtime on its standard error (a thread left running as
 * the program ends shows as one of those).
 */
export async function stopCleanly(program, end = (child) => child.kill("SIGTERM")) {
  const child = program.process;
  const exited = child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve({ code: child.exitCode, signal: child.signalCode })
    : new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  await end(child);
  const { code, signal } = await exited;
  const errors = program.stderr();
  const report = errors.split("\n").find((line) =>
    /ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|terminate called|Segmentation fault|Aborted/.test(line));
  assert.equal(report, undefined, `the program reported as it stopped:\n${errors.slice(-4000)}`);
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, `the program didn't stop cleanly:\n${errors.slice(-4000)}`);
}

/** The answer of one command through sonvella-cli; a failure throws its text. */
export async function cliAnswer(env, command, args = {}) {
  const lines = await cli(["invoke", command, JSON.stringify(args)], env);
  const last = lines.at(-1);
  if (!last || !("answer" in last)) throw new Error(`${command}: ${JSON.stringify(last)}`);
  return last.answer;
}

/** Names below `folder` (recursively) that match `pattern`: the temporaries a writer may leave. */
export function namesBelow(folder, pattern) {
  return readdirSync(folder, { recursive: true }).map(String).filter((name) => pattern.test(name));
}

/** Parses a JSON file's text, failing with its name and the parser's words. */
export function parsedJson(name, text) {
  try {
    return JSON.parse(text);
  } catch (error) {
    assert.fail(`${name} doesn't parse after the kill: ${error.message}`);
  }
}
