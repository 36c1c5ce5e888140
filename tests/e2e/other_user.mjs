// Another user of the same computer, for the browser tests: a child process under the uid of
// `nobody` (the tests run as root).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { waitFor } from "./program.mjs";

export const NOBODY = 65534;

/**
 * Runs `script` in Node (or in `program`) as the other user (or as `user`: { uid, gid }, {} for
 * this one); it writes what it has to say as lines on its output.
 * Resolves, once its first line (what it listens on) has come, with { first, lines, stop() }.
 */
export async function asOtherUser(script, program = [process.execPath, "-e"], user = { uid: NOBODY, gid: NOBODY }) {
  const child = spawn(program[0], [...program.slice(1), script], { ...user, stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  await waitFor(() => lines.length > 0 || child.exitCode !== null, "the other user's process to start");
  assert.ok(lines.length > 0, "the other user's process didn't start");
  return {
    first: lines[0],
    lines,
    async stop() {
      child.kill("SIGKILL");
      await exited;
    },
  };
}
