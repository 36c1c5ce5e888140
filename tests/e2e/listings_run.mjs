// What the merged listings' end-to-end tests share: the fake Kestle service holding the test's
// online library, and the real program, headless, over a scanned folder of real FLAC files and
// signed in to that service. Runs under tests/shell/run_with_keyring.sh, which gives the program
// a real Secret Service for the device token.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startFakePeer } from "./fake_peer.mjs";
import { accountKey, linkTrack, scanFolder, writeFlacFiles, writeOfflineIndex } from "./local_library.mjs";
import { startAndEnter } from "./origin_client.mjs";

// Where a run's local "Harbor Lights" (tracks "Pier" and "Tide") went online as the album "kh"
// (tracks "kh1" and "kh2"), and the online album "ks" ("Saved Songs" by Pax, track "ks1") is kept
// offline on this computer.
export const HARBOR_LIGHTS_LINKED_AND_SAVED_SONGS_OFFLINE = {
  links: [{ title: "Pier", online: "kh1", album: "kh" }, { title: "Tide", online: "kh2", album: "kh" }],
  offline: [{ albumId: "ks", title: "Saved Songs", artist: "Pax", trackIds: ["ks1"] }],
};

/**
 * Writes `songs` (see writeFlacFiles) as FLAC files in a fresh folder, loads `catalog` into a started
 * fake service, starts and enters the program, scans the folder and signs in; then links local
 * tracks to online ones (`links`, see linkTrack) and saves online albums offline (`offline`, see
 * writeOfflineIndex) for the signed-in account. Resolves with
 * { fake, program, account (the signed-in account's key), music (the folder), stop() }.
 */
export async function startListingsRun({ songs, catalog, links = [], offline = [] }) {
  const music = mkdtempSync(join(tmpdir(), "sonvella-listings-music-"));
  let fake;
  let program;
  async function stop() {
    await program?.stop();
    await fake?.stop();
    rmSync(music, { recursive: true, force: true });
  }
  try {
    writeFlacFiles(music, songs);
    fake = await startFakePeer("kestle");
    await fake.control("catalog", { method: "POST", body: { albums: catalog } });
    program = await startAndEnter({
      env: {
        SONVELLA_SERVER: fake.base,
        SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]),
        DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
      },
    });
    await scanFolder(program, { tracks: songs.length });
    const signIn = await program.signIn();
    assert.equal(signIn.status, 200, signIn.body);
    const account = accountKey(fake.base, "ada");
    for (const link of links) linkTrack(program, account, link);
    if (offline.length > 0) writeOfflineIndex(program, account, offline);
    return { fake, program, account, music, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
