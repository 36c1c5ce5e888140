// A context menu open on an album while the album grid is drawn again: an album copied into the
// music folder sorts before it, and the menu must not stay behind over another album while its
// entries still act on the first. Runs under run_with_keyring.sh (the sign-in's token).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writeFlacFiles } from "./local_library.mjs";
import { keptFolders } from "./program.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

const folders = keptFolders("sonvella-menu-refresh-");
const music = join(folders.root, "music");
let session;

before(async () => {
  mkdirSync(music);
  writeFlacFiles(music, [
    { file: "harbor/01.flac", title: "Pier", album: "Harbor Lights", artist: "Nell", track: 1 },
    { file: "quiet/01.flac", title: "Hush", album: "Quiet Room", artist: "Nell", track: 1 },
  ]);
  session = await startSignedIn({
    env: { ...folders.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) },
    browser: { viewport: { width: 1280, height: 900 } },
  });
  assert.equal((await invokeInPage(session.page, "library_add_folder")).body, true);
}, { timeout: 120_000 });

after(async () => {
  await session?.stop();
  folders.remove();
});

test("an album copied in before the one a context menu is open on closes the menu", { timeout: 120_000 }, async () => {
  const { page, program } = session;
  await page.goto(`${program.origin}/`);
  await page.getByRole("complementary", { name: "Navigation" }).getByRole("link", { name: "Albums" }).click();
  const quietRoom = page.locator(".album-card", { hasText: "Quiet Room" });
  await quietRoom.waitFor({ timeout: 60_000 });
  await quietRoom.click({ button: "right" });
  const menu = page.getByRole("menu", { name: "More for Quiet Room" });
  await menu.waitFor();
  const before = await quietRoom.boundingBox();

  writeFlacFiles(music, [{ file: "aardvark/01.flac", title: "Burrow", album: "Aardvark", artist: "Aalto", track: 1 }]);
  await page.locator(".album-card", { hasText: "Aardvark" }).waitFor({ timeout: 60_000 });
  const moved = await quietRoom.boundingBox();
  assert.ok(before.x !== moved.x || before.y !== moved.y, "the copied album sorts before Quiet Room");
  await menu.waitFor({ state: "detached", timeout: 5_000 });
});
