// The card bridge over the program's origin, as the page drives it: a write cut short by a killed
// program leaves the target as it was and is redone after a restart; a full and a read-only card
// (a tmpfs in a user namespace of its own); and choices made at the same time all stored.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { enterOrigin } from "./origin_client.mjs";
import { keptFolders, requestProgram, startProgram } from "./program.mjs";

const TIMEOUT = { timeout: 120_000 };
const MiB = 1 << 20;
const BIN = process.env.SONVELLA_BIN || "/work/main/build/apps/desktop/sonvella";

const scratch = mkdtempSync(join(tmpdir(), "sonvella-cards-e2e-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Enters a started program and answers call(name, args | Buffer, headers) -> { answer } or { error }.
async function bridge(running) {
  const entered = await enterOrigin(running);
  // The session cookie from curl's jar (HttpOnly ones carry a "#HttpOnly_" prefix).
  const cookie = readFileSync(entered.jar, "utf8")
    .split("\n")
    .filter((line) => line.split("\t").length === 7)
    .map((line) => line.split("\t"))
    .map((fields) => `${fields[5]}=${fields[6]}`)
    .join("; ");
  async function call(name, args = {}, headers = {}) {
    const bytes = Buffer.isBuffer(args);
    const reply = await requestProgram(running, `/__ipc/${name}`, {
      method: "POST",
      headers: {
        Cookie: cookie,
        "X-Sonvella-Invoke-Key": entered.key,
        "Content-Type": bytes ? "application/octet-stream" : "application/json",
        ...headers,
      },
      body: bytes ? args : JSON.stringify(args),
    });
    const body = reply.body.toString("utf8");
    return reply.status === 200 ? { answer: JSON.parse(body) } : { error: JSON.parse(body) };
  }
  return { ...entered, call };
}

// Writes `bytes` to rel through open, 1 MiB chunks and close; answers the write id.
async function writeFile(card, root, rel, bytes, { close = true } = {}) {
  const { answer: id } = await card.call("fs_write_open", { root, rel });
  assert.equal(typeof id, "number");
  for (let at = 0; at < bytes.length; at += MiB) {
    const chunk = await card.call("fs_write_chunk", bytes.subarray(at, at + MiB), { "x-write-id": String(id) });
    assert.deepEqual(chunk, { answer: null });
  }
  if (close) assert.deepEqual(await card.call("fs_write_close", { id }), { answer: null });
  return id;
}

function pattern(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 4) bytes.writeUInt32LE((i * 2654435761 + seed) >>> 0, i);
  return bytes;
}

test("a write cut short by a killed program leaves the target and is redone after a restart", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-cards-kill-");
  const root = join(scratch, "kill-card");
  mkdirSync(join(root, "Music"), { recursive: true });
  writeFileSync(join(root, "Music", "old.bin"), "old bytes");
  const big = pattern(50 * MiB, 7);
  try {
    let running = await startProgram({ env: folders.env });
    try {
      const card = await bridge(running);
      assert.deepEqual(await card.call("card_use", { playerId: "p1", path: root }), {
        answer: { path: root, name: "kill-card" },
      });
      for (const rel of ["Music/old.bin", "Music/new.bin"]) {
        const { answer: id } = await card.call("fs_write_open", { root, rel });
        for (let at = 0; at < 25 * MiB; at += MiB)
          await card.call("fs_write_chunk", big.subarray(at, at + MiB), { "x-write-id": String(id) });
      }
      running.process.kill("SIGKILL");
      await new Promise((resolve) => running.process.once("exit", resolve));
    } finally {
      await running.stop();
    }
    assert.equal(readFileSync(join(root, "Music", "old.bin"), "utf8"), "old bytes");
    assert.equal(existsSync(join(root, "Music", "new.bin")), false);
    assert.deepEqual(readdirSync(join(root, "Music")).sort(), [".new.bin.sonvella-swap", ".old.bin.sonvella-swap", "old.bin"]);

    running = await startProgram({ env: folders.env });
    try {
      const card = await bridge(running);
      assert.deepEqual(await card.call("fs_kind", { root, rel: "" }), {
        error: "NotAllowedError: That folder wasn't chosen for a player",
      });
      assert.deepEqual(await card.call("card_get", { playerId: "p1" }), { answer: { path: root, name: "kill-card" } });
      for (const rel of ["Music/old.bin", "Music/new.bin"]) await writeFile(card, root, rel, big);
      assert.deepEqual(await card.call("fs_size", { root, rel: "Music/new.bin" }), { answer: big.length });
    } finally {
      await running.stop();
    }
    assert.ok(readFileSync(join(root, "Music", "old.bin")).equals(big));
    assert.ok(readFileSync(join(root, "Music", "new.bin")).equals(big));
    assert.deepEqual(readdirSync(join(root, "Music")).sort(), ["new.bin", "old.bin"]);
  } finally {
    folders.remove();
  }
});

test("twenty choices made at the same time are all stored", TIMEOUT, async () => {
  const folders = keptFolders("sonvella-cards-many-");
  const running = await startProgram({ env: folders.env });
  try {
    const card = await bridge(running);
    const roots = Array.from({ length: 20 }, (_, i) => join(scratch, `many-${i}`));
    for (const root of roots) mkdirSync(root);
    const answers = await Promise.all(roots.map((path, i) => card.call("card_use", { playerId: `p${i}`, path })));
    answers.forEach((answer, i) => assert.deepEqual(answer, { answer: { path: roots[i], name: `many-${i}` } }));
    const stored = JSON.parse(readFileSync(join(folders.data, "sonvella", "cards.json"), "utf8"));
    assert.deepEqual(stored, Object.fromEntries(roots.map((path, i) => [`p${i}`, path])));
  } finally {
    await running.stop();
    folders.remove();
  }
});

function userNamespacesWork() {
  try {
    execFileSync("unshare", ["-rm", "true"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

test("a full card and a read-only card", { ...TIMEOUT, skip: !userNamespacesWork() && "no user namespaces here" }, async () => {
  const root = join(scratch, "tmpfs-card");
  mkdirSync(root);
  // The program runs in a user and mount namespace of its own, with a 1 MiB tmpfs as its card.
  const wrapper = join(scratch, "in-namespace.sh");
  writeFileSync(
    wrapper,
    `#!/bin/sh\nexec unshare -rm sh -c 'mount -t tmpfs -o size=1m none "$CARD" && printf old > "$CARD/a.bin" && exec "$PROGRAM"'\n`,
  );
  chmodSync(wrapper, 0o755);
  const running = await startProgram({ bin: wrapper, env: { CARD: root, PROGRAM: BIN } });
  try {
    const card = await bridge(running);
    assert.deepEqual(await card.call("card_use", { playerId: "p1", path: root }), { answer: { path: root, name: "tmpfs-card" } });
    const space = (await card.call("fs_space", { root })).answer;
    assert.equal(space.total, MiB);

    const { answer: id } = await card.call("fs_write_open", { root, rel: "a.bin" });
    const headers = { "x-write-id": String(id) };
    let failure;
    for (let i = 0; i < 3 && !failure; ++i) failure = (await card.call("fs_write_chunk", pattern(MiB / 2, i), headers)).error;
    assert.equal(failure, "QuotaExceededError: No space left on device (os error 28)");
    assert.deepEqual(await card.call("fs_list", { root, rel: "" }), { answer: [{ name: "a.bin", kind: "file" }] });
    assert.deepEqual(await card.call("fs_size", { root, rel: "a.bin" }), { answer: 3 });
    assert.deepEqual(await card.call("fs_write_chunk", Buffer.from("x"), headers), {
      error: "InvalidStateError: That write is closed",
    });

    execFileSync("nsenter", ["-t", String(running.process.pid), "-U", "-m", "--preserve-credentials", "mount", "-o", "remount,ro", root]);
    assert.deepEqual(await card.call("fs_write_open", { root, rel: "b.bin" }), {
      error: "NoModificationAllowedError: Read-only file system (os error 30)",
    });
    assert.deepEqual(await card.call("fs_mkdir", { root, rel: "Music" }), {
      error: "NoModificationAllowedError: Read-only file system (os error 30)",
    });
  } finally {
    await running.stop();
  }
});
