// The program's own files on folders that can only be read (as a disk mounted read-only meets it),
// the real program in a user and mount namespace of its own: settings, page settings, a player's
// card, the AutoPlay switch and a sign-in (its token kept in the Secret Service, so this runs under
// tests/shell/run_with_keyring.sh, against the fake service) each answer in the program's words,
// naming the folder to mend, rather than the system's "Read-only file system (os error 30)".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";
import { bridge } from "./card_bridge.mjs";
import { startFakePeer } from "./fake_peer.mjs";
import { keptFolders, programBinary, startProgram } from "./program.mjs";

const kept = keptFolders("sonvella-read-only-");
after(() => kept.remove());

function userNamespacesWork() {
  try {
    execFileSync("unshare", ["-rm", "true"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

test("settings, page settings, a card, AutoPlay and a sign-in on read-only folders say which folder to make writable", {
  timeout: 120_000, skip: !userNamespacesWork() && "no user namespaces here",
}, async () => {
  const wrapper = join(kept.root, "in-namespace.sh");
  writeFileSync(wrapper, `#!/bin/sh\nexec unshare -rm "$PROGRAM"\n`);
  chmodSync(wrapper, 0o755);
  const fake = await startFakePeer("kestle");
  const running = await startProgram({ bin: wrapper, env: { ...kept.env, PROGRAM: programBinary(), APPIMAGE: "/opt/Sonvella.AppImage",
    SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } });
  try {
    const program = await bridge(running);
    const { answer: settings } = await program.call("get_settings");
    const data = join(kept.data, "sonvella");
    // Both folders become read-only under the running program, as a remount would make them.
    for (const folder of [kept.data, kept.config])
      for (const step of [["--bind", folder, folder], ["-o", "remount,bind,ro", folder]])
        execFileSync("nsenter", ["-t", String(running.process.pid), "-U", "-m", "--preserve-credentials", "mount", ...step]);

    const cases = [
      ["save_settings", { settings }, `Couldn't save your settings: ${data} is on a disk that can only be read.`],
      ["change_page_settings", { changes: { theme: "dark" } }, `Couldn't keep this setting: ${data} is on a disk that can only be read.`],
      ["card_use", { playerId: "p1", path: kept.root }, `Couldn't keep the player's card: ${data} is on a disk that can only be read.`],
      ["set_cd_autoplay", { on: true }, "Couldn't change what opens audio CDs: "],
    ];
    for (const [name, args, start] of cases) {
      const { error } = await program.call(name, args);
      assert.equal(typeof error, "string", `${name}: ${JSON.stringify(error)}`);
      assert.ok(error.startsWith(start) && error.endsWith("Make it writable and try again."), `${name}: ${error}`);
    }
    // The token is kept, but the account's settings can't be written.
    const signIn = await program.signIn();
    assert.equal(signIn.status, 500);
    assert.deepEqual(JSON.parse(signIn.body), { code: "keychain",
      error: `Couldn't keep the sign-in: ${data} is on a disk that can only be read. Make it writable and try again.` });
  } finally {
    await running.stop();
    await fake.stop();
  }
});
