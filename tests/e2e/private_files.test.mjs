// The program's files are the user's alone: after a session under the usual umask 022 (sign-in, a
// scan, a settings write, an offline save), nothing in its data, config and cache folders can be
// read by group or others, including what an earlier version left readable; the music it saves
// keeps the modes the umask gives, as the user's other files do.
import assert from "node:assert/strict";
import { lstatSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startFakePeer } from "./fake_peer.mjs";
import { accountKey, invokeOnceOpen, writeFlacFiles } from "./local_library.mjs";
import { enterOrigin } from "./origin_client.mjs";
import { keptFolders, startProgram, waitFor } from "./program.mjs";

const bus = process.env.DBUS_SESSION_BUS_ADDRESS;

// Every entry below `folder` (itself included) with its permission bits, links not followed.
function modesBelow(folder) {
  const found = [[folder, lstatSync(folder).mode & 0o777]];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const info = lstatSync(path);
    if (info.isDirectory()) found.push(...modesBelow(path));
    else if (!info.isSymbolicLink()) found.push([path, info.mode & 0o777]);
  }
  return found;
}

test("nothing the program keeps can be read by other users after a session", { timeout: 180_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  process.umask(0o022);
  const fake = await startFakePeer("kestle");
  const kept = keptFolders("sonvella-private-");
  try {
    const home = join(kept.root, "home");
    const music = join(home, "Songs");
    mkdirSync(music, { recursive: true });
    writeFlacFiles(music, [{ file: "A/01.flac", title: "One", album: "A", artist: "B", track: 1 }]);
    await fake.control("catalog", { method: "POST", body: { albums: [{ id: "alb1", name: "First Light", artist: "Ada Band",
      hasArt: true, tracks: [{ id: "t1", title: "Noon", suffix: "flac", size: 4096, trackNo: 1, canDownload: true }] }] } });
    // What an earlier version left: its folders 0755, its files 0644.
    const earlier = [join(kept.data, "sonvella", "offline", "0123456789abcdef", "albums.json"),
      join(kept.cache, "sonvella", "api", "0123456789abcdef", "answer.json")];
    for (const file of earlier) {
      mkdirSync(join(file, ".."), { recursive: true, mode: 0o755 });
      writeFileSync(file, "[]", { mode: 0o644 });
    }

    // While the program runs (library.db's -wal and -shm are there then) and after it ended.
    const readable = () => [kept.data, kept.config, kept.cache]
      .flatMap((folder) => readdirSync(folder).includes("sonvella") ? modesBelow(join(folder, "sonvella")) : [])
      .filter(([, mode]) => mode & 0o077);
    const program = await enterOrigin(await startProgram({ env: { ...kept.env, HOME: home, SONVELLA_SERVER: fake.base,
      DBUS_SESSION_BUS_ADDRESS: bus, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) } }));
    let albums;
    try {
      assert.equal((await program.signIn()).status, 200);
      assert.equal(await invokeOnceOpen(program, "library_add_folder"), true);
      await waitFor(async () => { const status = await program.invoke("library_status"); return !status.scanning && status.done === 1; },
        "the scan");
      const settings = await program.invoke("get_settings");
      assert.equal(await program.invoke("save_settings", { settings: { ...settings, ejectWhenDone: !settings.ejectWhenDone } }), null);
      await program.invoke("offline_save_album", { albumId: "alb1" });
      albums = join(kept.data, "sonvella", "offline", accountKey(fake.base, "ada"), "albums.json");
      await waitFor(() => { try { return JSON.parse(readFileSync(albums, "utf8")).length === 1; } catch { return false; } },
        "the offline save's entry");
      assert.ok(readdirSync(join(kept.data, "sonvella")).includes("library.db-wal"));
      assert.deepEqual(readable(), []);
    } finally {
      await program.stop();
    }

    assert.deepEqual(readable(), []);
    for (const file of ["library.db", "settings.json"]) assert.ok(statSync(join(kept.data, "sonvella", file)).isFile(), file);

    // The offline copy is the user's music: the umask's modes, as a file the user made.
    const album = join(home, "Music", "Sonvella", "Ada Band - First Light");
    assert.deepEqual([album, join(album, "01 Noon.flac"), join(album, "cover.jpg")].map((path) => statSync(path).mode & 0o777),
      [0o755, 0o644, 0o644]);
  } finally {
    await fake.stop();
    kept.remove();
  }
});
