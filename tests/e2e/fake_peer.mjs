// The fake peers of tests/fakes (the Kestle service, the Subsonic and Jellyfin servers) as the
// end-to-end tests meet them: started on a loopback port they print, steered through their
// control paths.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { curl } from "./origin_client.mjs";

const FAKES = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes");

/**
 * Starts tests/fakes/<name>.mjs on `port` (0: any free one). Resolves with { process, port, base,
 * control(path, { method, body }), stop() }.
 */
export async function startFakePeer(name, { port = 0 } = {}) {
  const child = spawn(process.execPath, [join(FAKES, `${name}.mjs`), "--port", String(port)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the fake ${name} ended (${code})`)));
  });
  // Later output is drained so the fake never blocks on a full pipe.
  lines.on("line", () => {});
  const chosen = JSON.parse(first).port;
  const base = `http://127.0.0.1:${chosen}`;

  // One control call, answered 200 with JSON. Each goes through curl on a connection of its own:
  // the fake closes idle connections, which a pooled client could try to reuse between tests, and
  // a fake restarted on the same port must not meet an old connection.
  async function control(path, { method = "GET", body } = {}) {
    const args = ["-X", method, "-w", "\n%{http_code}", `${base}/__control/${path}`];
    if (body !== undefined) args.push("--data-binary", JSON.stringify(body));
    const answer = await curl(args);
    const split = answer.lastIndexOf("\n");
    assert.equal(answer.slice(split + 1), "200", `${method} /__control/${path}: ${answer}`);
    return JSON.parse(answer.slice(0, split));
  }

  async function stop() {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    await exited;
  }

  return { process: child, port: chosen, base, control, stop };
}
