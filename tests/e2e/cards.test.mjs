// The card bridge over the program's origin, as the page drives it: a full and a read-only card
// (a tmpfs in a user namespace of its own); and choices made at the same time all stored.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { bridge, MiB, pattern } from "./card_bridge.mjs";
import { keptFolders, startProgram } from "./program.mjs";

const TIMEOUT = { timeout: 120_000 };
const BIN = process.env.SONVELLA_BIN || "/work/main/build/apps/desktop/sonvella";

const scratch = mkdtempSync(join(tmpdir(), "sonvella-cards-e2e-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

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
