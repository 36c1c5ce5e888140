// sonvella-cli from Node on given folders: run to its end, or started with its JSON lines read as
// they come, to be killed part-way.
import { execFile, spawn } from "node:child_process";
import { createInterface } from "node:readline";

const cliBin = process.env.SONVELLA_CLI;

// The environment for sonvella-cli on kept folders: no display, nothing of this session's program.
function cliEnvironment(env) {
  const merged = { ...process.env, ...env };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY"]) delete merged[name];
  return merged;
}

/** sonvella-cli run to its end: its JSON lines. */
export function cli(args, env) {
  return new Promise((resolve) => {
    execFile(cliBin, args, { env: cliEnvironment(env), encoding: "utf8", maxBuffer: 64 << 20 }, (error, stdout) =>
      resolve(stdout.trim().split("\n").filter(Boolean).map((line) => JSON.parse(line))));
  });
}

/**
 * sonvella-cli started with `args`, its JSON lines read as they come: { child, lines,
 * next(predicate), exited, kill() }.
 */
export function liveCli(args, env) {
  const child = spawn(cliBin, args, { env: cliEnvironment(env), stdio: ["ignore", "pipe", "ignore"] });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (text) => {
    if (!text.trim()) return;
    const line = JSON.parse(text);
    lines.push(line);
    for (const waiter of [...waiters]) if (waiter.predicate(line)) waiter.resolve(line);
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    child,
    lines,
    exited,
    next: (predicate) => lines.find(predicate) ?? new Promise((resolve) => waiters.push({ predicate, resolve })),
    kill: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      await exited;
    },
  };
}
