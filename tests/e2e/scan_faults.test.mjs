// What a scan leaves for the next run, and a scan whose library can't be written: a song retagged
// at the same size within the second a sonvella-cli run read it is read again by the next run; a
// scan on a data folder that fills (a small tmpfs) says on the page that it failed and why, and
// finishes by itself once there is room again.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { appendFileSync, cpSync, mkdirSync, readFileSync, rmSync, statfsSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { sqlite, writeFlacFiles } from "./local_library.mjs";
import { keptFolders, waitFor } from "./program.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

const CLI = process.env.SONVELLA_CLI;

function cli(kept, args, dialogAnswers = []) {
  const env = { ...process.env, ...kept.env, HOME: join(kept.root, "home"), SONVELLA_SERVER: "http://127.0.0.1:9",
    SONVELLA_DIALOG_ANSWERS: JSON.stringify(dialogAnswers) };
  delete env.DISPLAY;
  return new Promise((resolve) => {
    execFile(CLI, args, { env, encoding: "utf8" }, (error, stdout, stderr) => resolve({ code: error?.code ?? 0, stdout, stderr }));
  });
}

test("a same-size retag within the second a run read the song is listed by the next run", { timeout: 120_000 }, async (t) => {
  if (!CLI) return t.skip("needs SONVELLA_CLI: run it through CTest");
  const kept = keptFolders("sonvella-scan-runs-");
  try {
    const music = join(kept.root, "music");
    mkdirSync(join(kept.root, "home"));
    mkdirSync(music);
    writeFlacFiles(music, [{ file: "A/01.flac", title: "One", album: "Before", artist: "Band", track: 1 }]);
    const song = join(music, "A/01.flac");
    // A last-modified second a minute ahead: it hasn't ended when the scan reads the song, as when
    // another program writes it within the second the scan reads it.
    const second = new Date(Math.ceil(Date.now() / 1000) * 1000 + 60_000);
    utimesSync(song, second, second);

    const first = await cli(kept, ["--until", "library-changed", "invoke", "library_add_folder", "{}"], [music]);
    assert.equal(first.code, 0, first.stderr);
    assert.deepEqual(sqlite({ home: kept.root }, "SELECT album FROM tracks"), [["Before"]]);

    // Retagged in place at the same size, within the same second.
    const bytes = readFileSync(song);
    const at = bytes.indexOf("ALBUM=Before");
    assert.ok(at > 0);
    bytes.write("ALBUM=Later!", at, "latin1");
    writeFileSync(song, bytes);
    utimesSync(song, second, second);

    const second_run = await cli(kept, ["--until", "library-changed", "invoke", "library_rescan", "{}"]);
    assert.equal(second_run.code, 0, second_run.stderr);
    assert.deepEqual(sqlite({ home: kept.root }, "SELECT album FROM tracks"), [["Later!"]]);
  } finally {
    kept.remove();
  }
});

const SHOTS = process.env.SONVELLA_SCAN_FAULTS_SHOTS;
const SONGS = 1500;

test("a scan whose data disk fills says so on the page, and finishes by itself once there is room", { timeout: 240_000 }, async (t) => {
  const kept = keptFolders("sonvella-scan-full-");
  let mounted = false;
  let session;
  try {
    try {
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=24m,mode=0700", "tmpfs", kept.data]);
      mounted = true;
    } catch {
      return t.skip("a small tmpfs can't be mounted here (it needs root)");
    }
    const music = join(kept.root, "music");
    mkdirSync(music);
    writeFlacFiles(music, [{ file: "Full/0001.flac", title: "Song", album: "Full", artist: "Band", track: 1 }]);
    for (let n = 2; n <= SONGS; n++) cpSync(join(music, "Full/0001.flac"), join(music, `Full/${String(n).padStart(4, "0")}.flac`));

    session = await startSignedIn({ env: { ...kept.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) } });
    const { page } = session;
    await session.open("/");
    const status = async () => (await invokeInPage(page, "library_status")).body;
    await waitFor(async () => (await invokeInPage(page, "library_folders")).status === 200, "the library to open");
    // The disk all but full before the scan: what it finds doesn't fit.
    const { bavail, bsize } = statfsSync(kept.data);
    const filler = join(kept.data, "filler");
    writeFileSync(filler, Buffer.alloc(Math.max(0, bavail * bsize - 192 * 1024)));

    assert.equal((await invokeInPage(page, "library_add_folder")).body, true);
    const failed = await waitFor(async () => {
      const now = await status();
      return !now.scanning && now.error ? now : null;
    }, "the scan's failure", 60_000);
    assert.match(failed.error, /^The disk that holds your library is full/);
    const listed = sqlite({ home: kept.root }, "SELECT count(*) FROM tracks")[0][0];
    t.diagnostic(`with the disk full: ${listed} of ${SONGS} songs listed`);
    assert.ok(listed < SONGS);

    // Where the page shows the scan's progress: the account menu's Settings, This computer.
    await page.locator(".account-button").click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await page.getByRole("link", { name: /^This computer/ }).first().click();
    const shown = page.locator(".form-error", { hasText: "The disk that holds your library is full" });
    await shown.waitFor({ timeout: 20_000 });
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      for (const size of [{ width: 1280, height: 800 }, { width: 1024, height: 700 }])
        for (const colorScheme of ["light", "dark"]) {
          await page.setViewportSize(size);
          await page.emulateMedia({ colorScheme });
          // While the disk stays full the program tries again by itself, and the page shows that
          // scan's progress in the message's place until it fails once more.
          await waitFor(() => shown.scrollIntoViewIfNeeded({ timeout: 2_000 }).then(() => true, () => false), "the message to show again", 60_000);
          await page.screenshot({ path: join(SHOTS, `disk-full-${size.width}x${size.height}-${colorScheme}.png`) });
        }
    }

    // Room again: the scan runs by itself, with no command, and the page's message goes.
    rmSync(filler);
    const freed = Date.now();
    await waitFor(async () => {
      const now = await status();
      return !now.scanning && !now.error && sqlite({ home: kept.root }, "SELECT count(*) FROM tracks")[0][0] === SONGS;
    }, "the scan to finish by itself", 120_000);
    t.diagnostic(`every song listed ${Date.now() - freed} ms after the space came back`);
    await shown.waitFor({ state: "detached", timeout: 20_000 });
  } finally {
    await session?.stop();
    if (mounted) execFileSync("umount", ["--lazy", kept.data]);
    kept.remove();
  }
});

const LIBRARY_SONGS = 2000;

// A music folder of `count` copies of one small song, the album named `album`.
function copiedSongs(root, album, count) {
  const folder = join(root, album);
  mkdirSync(folder);
  writeFlacFiles(folder, [{ file: "0001.flac", title: "Song", album, artist: "Band", track: 1 }]);
  for (let n = 2; n <= count; n++) cpSync(join(folder, "0001.flac"), join(folder, `${String(n).padStart(4, "0")}.flac`));
  return folder;
}

test("a data disk that fills under a large library: the program runs on and says so, at a start too, and lists every song once freed", { timeout: 600_000 }, async (t) => {
  const kept = keptFolders("sonvella-scan-full-library-");
  let mounted = false;
  let session;
  try {
    try {
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", kept.data]);
      mounted = true;
    } catch {
      return t.skip("a small tmpfs can't be mounted here (it needs root)");
    }
    const first = copiedSongs(kept.root, "First", LIBRARY_SONGS);
    const second = copiedSongs(kept.root, "Second", LIBRARY_SONGS);
    const env = { ...kept.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([first, second]) };
    const count = () => sqlite({ home: kept.root }, "SELECT count(*) FROM tracks")[0][0];
    // Signed in at first; a sign-in can't be kept while the disk is full, and the library needs none.
    const start = async ({ signIn = true } = {}) => {
      session = await startSignedIn({ env, signIn });
      await session.open("/");
      await waitFor(async () => (await invokeInPage(session.page, "library_folders")).status === 200, "the library to open");
    };
    const status = async () => (await invokeInPage(session.page, "library_status")).body;
    const opening = async () => (await invokeInPage(session.page, "library_opening")).body;
    const saidFull = (text) => /^The disk that holds your library is full/.test(text ?? "");
    // The program runs on through a minute of a full disk, saying so where the scan's state and the
    // library's show, and (signed in) the home page's notice says it too.
    const runsOnSayingSo = async (what, { notice = true } = {}) => {
      await waitFor(async () => {
        const now = await status();
        return !now.scanning && saidFull(now.error);
      }, `the full disk to be said ${what}`, 120_000);
      const until = Date.now() + 60_000;
      while (Date.now() < until) {
        assert.equal(session.program.process.exitCode, null, `the program ended ${what}`);
        assert.equal(session.program.process.signalCode, null, `the program ended ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 2_000));
      }
      assert.ok(saidFull((await opening()).problem), "the library's state says the disk is full");
      if (!notice) return;
      await session.page.getByRole("status", { name: "Your local library" })
        .filter({ hasText: "The disk that holds your library is full" }).waitFor({ timeout: 30_000 });
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        for (const size of [{ width: 1280, height: 800 }, { width: 420, height: 760 }])
          for (const colorScheme of ["light", "dark"]) {
            await session.page.setViewportSize(size);
            await session.page.emulateMedia({ colorScheme });
            await session.page.screenshot({ path: join(SHOTS, `disk-full-home-${size.width}x${size.height}-${colorScheme}.png`) });
          }
      }
    };

    await start();
    assert.equal((await invokeInPage(session.page, "library_add_folder")).body, true);
    await waitFor(async () => !(await status()).scanning && count() === LIBRARY_SONGS, "the first folder's scan", 180_000);

    // The disk full to the last byte, then a second folder as large as the first.
    const filler = join(kept.data, "filler");
    for (const size of [1 << 20, 4096])
      try {
        for (;;) appendFileSync(filler, Buffer.alloc(size));
      } catch (error) {
        assert.equal(error.code, "ENOSPC");
      }
    assert.equal((await invokeInPage(session.page, "library_add_folder")).body, true);
    await runsOnSayingSo("while the disk is full");

    // A start while the disk is still full opens the library and says so.
    await session.stop();
    session = undefined;
    await start({ signIn: false });
    await runsOnSayingSo("after a start on a full disk", { notice: false });

    // Room again: without a restart, every song of both folders is listed and the notice goes.
    rmSync(filler);
    const freed = Date.now();
    await waitFor(async () => {
      const now = await status();
      return !now.scanning && !now.error && count() === 2 * LIBRARY_SONGS;
    }, "every song to be listed", 240_000);
    t.diagnostic(`every song listed ${Date.now() - freed} ms after the space came back`);
    await waitFor(async () => (await opening()).problem === null, "the library's state to clear", 30_000);
  } finally {
    await session?.stop();
    if (mounted) execFileSync("umount", ["--lazy", kept.data]);
    kept.remove();
  }
});
