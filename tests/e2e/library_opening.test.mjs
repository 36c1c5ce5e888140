// A library that couldn't open, on the real program, headless, signed in to the fake service in
// Chromium: library.db held by another program through the start opens by itself within seconds of
// being let go, and meanwhile the home page and the albums on this computer say why; a damaged
// library.db is kept aside whole, the page says so, and the music folders come back by a scan. And a
// start on a clock moved weeks ahead keeps the copies of edited files.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, statSync, truncateSync, writeFileSync,
  writeSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { invokeOnceOpen, sqlite, writeFlacFiles } from "./local_library.mjs";
import { startAndEnter } from "./origin_client.mjs";
import { keptFolders, python, waitFor } from "./program.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

// Each try waits out SQLite's 5 s for the lock, then tries again every 2 s: on a busy machine, a margin.
const OPENS_WITHIN_MS = 20_000;
const shots = process.env.SONVELLA_LIBRARY_OPENING_SHOTS;

const notice = (page) => page.getByRole("status", { name: "Your local library" });

async function screenshots(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const [size, viewport] of [["wide", { width: 1280, height: 800 }], ["small", { width: 420, height: 760 }]])
    for (const theme of ["light", "dark"]) {
      await page.setViewportSize(viewport);
      await page.emulateMedia({ colorScheme: theme });
      await page.screenshot({ path: join(shots, `${name}-${size}-${theme}.png`) });
    }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: "light" });
}

// Another program holding a write transaction on library.db (a backup tool, an SQLite browser),
// until `release()`.
async function holdDatabase(file) {
  const script = "import sqlite3, sys\n" +
    "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n" +
    "db.execute('BEGIN EXCLUSIVE')\n" +
    "db.execute('CREATE TABLE IF NOT EXISTS held (x)')\n" +
    "print('held', flush=True)\n" +
    "sys.stdin.read()\n";
  const holder = spawn(python, ["-c", script, file], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => holder.once("exit", resolve));
  await new Promise((resolve, reject) => {
    createInterface({ input: holder.stdout }).once("line", resolve);
    holder.once("exit", (code) => reject(new Error(`the holder ended first (${code})`)));
  });
  return { release: async () => { holder.stdin.end(); await exited; } };
}

const libraryAnswer = async (page) => (await invokeInPage(page, "library_folders")).body;

// A run on the kept folders, signed in, with its home page open once the notice shows there.
async function homeWithNotice(kept) {
  const session = await startSignedIn({ env: kept.env, browser: { viewport: { width: 1280, height: 800 } } });
  try {
    await session.open("/");
    await notice(session.page).waitFor({ timeout: OPENS_WITHIN_MS });
    return session;
  } catch (error) {
    await session.stop();
    throw error;
  }
}

// A first run on the kept folders: a music folder with the two songs of `name`, added and scanned
// until the album lists them both; `during(program, album)` runs before the run stops.
async function firstRunWithAlbum(kept, name, during = async () => {}) {
  const music = join(kept.root, "music");
  mkdirSync(music);
  writeFlacFiles(music, [1, 2].map((track) => ({ file: `${name}/0${track}.flac`, title: `Song ${track}`, album: name,
    artist: "Band", track })));
  const program = await startAndEnter({ env: { ...kept.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) } });
  try {
    assert.equal(await invokeOnceOpen(program, "library_add_folder"), true);
    const album = await waitFor(async () => (await program.getJson("/api/library/albums?sort=name&limit=50")).albums
      .find((entry) => entry.name === name && entry.trackCount === 2), "the first scan", OPENS_WITHIN_MS);
    await during(program, album);
  } finally {
    await program.stop();
  }
}

test("library.db held through the start opens by itself once let go, and the page says why meanwhile", async () => {
  const kept = keptFolders("sonvella-library-held-");
  const data = join(kept.data, "sonvella");
  mkdirSync(data, { mode: 0o700 });
  const holder = await holdDatabase(join(data, "library.db"));
  let session;
  try {
    session = await homeWithNotice(kept);
    const { page } = session;
    assert.match(await notice(page).innerText(), /Your local library couldn't be opened because another program is using library\.db/);
    await screenshots(page, "held-home");
    await session.open("/library?type=albums&place=computer");
    await notice(page).waitFor();
    await screenshots(page, "held-albums");
    assert.equal(await libraryAnswer(page), "The library isn't ready");

    await holder.release();
    const released = Date.now();
    await waitFor(async () => Array.isArray(await libraryAnswer(page)), "the library to open", OPENS_WITHIN_MS);
    console.log(`opened ${Date.now() - released} ms after the lock was let go`);
    // The page hears it too: the notice goes without a reload.
    await notice(page).waitFor({ state: "detached", timeout: OPENS_WITHIN_MS });
  } finally {
    await holder.release().catch(() => {});
    await session?.stop();
    kept.remove();
  }
});

test("a damaged library.db is kept aside, the page says so, and the music folders come back by a scan", async () => {
  const kept = keptFolders("sonvella-library-damaged-");
  await firstRunWithAlbum(kept, "Kept");
  const data = join(kept.data, "sonvella");
  const damaged = "Not a database any more: a disk tool wrote over it.\n";
  for (const name of ["library.db-wal", "library.db-shm"]) rmSync(join(data, name), { force: true });
  writeFileSync(join(data, "library.db"), damaged);

  let session;
  try {
    session = await homeWithNotice(kept);
    const { page } = session;
    const told = await notice(page).innerText();
    const aside = /kept it aside as (library\.db\.damaged-[0-9-]+) in its data folder/.exec(told)?.[1];
    assert.ok(aside, told);
    assert.equal(readFileSync(join(data, aside), "utf8"), damaged, "the damaged file is kept whole");
    assert.ok(readdirSync(data).includes("library.db"));
    await screenshots(page, "damaged-home");
    const albums = async () => (await page.evaluate(async () =>
      (await fetch("/api/library/albums?sort=name&limit=50")).json())).albums ?? [];
    await waitFor(async () => (await albums()).some((album) => album.name === "Kept" && album.trackCount === 2),
      "the music to come back", OPENS_WITHIN_MS);
    assert.ok(existsSync(join(data, aside)));
  } finally {
    await session?.stop();
    kept.remove();
  }
});

// The log copied into library.db and emptied (tried again while the program reads), then the root
// page of `table` written over with zeros, as a disk fault or another program might leave it: the
// damaged file's bytes and where the zeros lie.
function zeroRootPage(data, table) {
  const database = { databasePath: join(data, "library.db") };
  for (let i = 0; sqlite(database, "PRAGMA wal_checkpoint(TRUNCATE)")[0][0] !== 0; i++) assert.ok(i < 100, "the log to be copied");
  const [[root, pageSize]] = sqlite(database, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema WHERE name = ?", [table]);
  const file = openSync(join(data, "library.db"), "r+");
  try {
    writeSync(file, Buffer.alloc(pageSize), 0, pageSize, (root - 1) * pageSize);
  } finally {
    closeSync(file);
  }
  return { bytes: readFileSync(join(data, "library.db")), zeros: { start: (root - 1) * pageSize, end: root * pageSize } };
}

// The notice's name for the file kept aside, checked to be the damaged file: byte for byte, or,
// where the running program wrote to it since, with its damaged page as it was.
async function keptAside(page, data, damaged, { whole = true } = {}) {
  const told = await notice(page).filter({ hasText: "kept it aside" }).innerText({ timeout: OPENS_WITHIN_MS });
  const aside = /kept it aside as (library\.db\.damaged-[0-9-]+) in its data folder/.exec(told)?.[1];
  assert.ok(aside, told);
  const bytes = readFileSync(join(data, aside));
  if (whole) assert.ok(bytes.equals(damaged.bytes), "the damaged file is kept whole");
  else assert.ok(bytes.subarray(damaged.zeros.start, damaged.zeros.end).every((byte) => byte === 0), "the damaged file is kept");
}

const albumsInPage = async (page) => (await page.evaluate(async () =>
  (await fetch("/api/library/albums?sort=name&limit=50")).json())).albums ?? [];

for (const table of ["tracks", "folders"])
  test(`a library.db whose ${table} root page reads as zeros is kept aside at the next start, and the music comes back`, async () => {
    const kept = keptFolders(`sonvella-library-zeroed-${table}-`);
    await firstRunWithAlbum(kept, "Kept");
    const data = join(kept.data, "sonvella");
    const damaged = zeroRootPage(data, table);
    let session;
    try {
      session = await homeWithNotice(kept);
      await keptAside(session.page, data, damaged);
      await waitFor(async () => (await albumsInPage(session.page)).some((album) => album.name === "Kept" && album.trackCount === 2),
        "the music to come back", OPENS_WITHIN_MS);
    } finally {
      await session?.stop();
      kept.remove();
    }
  });

test("damage a read meets while the program runs is kept aside and made again without a restart", async () => {
  const kept = keptFolders("sonvella-library-damaged-running-");
  const music = join(kept.root, "music");
  mkdirSync(music);
  writeFlacFiles(music, [1, 2].map((track) => ({ file: `Running/0${track}.flac`, title: `Song ${track}`, album: "Running",
    artist: "Band", track })));
  const data = join(kept.data, "sonvella");
  let session;
  try {
    session = await startSignedIn({ env: { ...kept.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) } });
    const { page } = session;
    await session.open("/");
    await waitFor(async () => (await invokeInPage(page, "library_folders")).status === 200, "the library to open");
    assert.equal((await invokeInPage(page, "library_add_folder")).body, true);
    const listed = async () => (await albumsInPage(page)).some((album) => album.name === "Running" && album.trackCount === 2);
    await waitFor(listed, "the first scan", OPENS_WITHIN_MS);
    await waitFor(async () => !(await invokeInPage(page, "library_status")).body.scanning, "the scan's end");

    const damaged = zeroRootPage(data, "tracks");
    // Another program's write: the program reads its pages from the file again rather than its cache.
    sqlite({ databasePath: join(data, "library.db") }, "UPDATE change_counts SET count = count + 1 WHERE name = 'stars'");
    await invokeInPage(page, "library_rescan");
    await keptAside(page, data, damaged, { whole: false });
    await waitFor(listed, "the music to come back", OPENS_WITHIN_MS);
    // Every read that met the damage before it was mended (the scan's, the lookup's, the page's) met
    // it in the file kept aside: the fresh file isn't kept aside and made again for them. A wrong
    // second making-again would follow the fresh file's scan within a moment, which is given it here;
    // nothing this test needs to pass waits on it.
    await waitFor(async () => !(await invokeInPage(page, "library_status")).body.scanning, "the scan of the fresh file to end");
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const keptFiles = readdirSync(data).filter((name) => /^library\.db\.damaged-[0-9-]+$/.test(name));
    assert.equal(keptFiles.length, 1, `${keptFiles.join(", ")}\n${session.program.stderr()}`);
    await keptAside(page, data, damaged, { whole: false });
  } finally {
    await session?.stop();
    kept.remove();
  }
});

test("rows read back from a cut library.db are read again from their files by the next scan", async () => {
  const kept = keptFolders("sonvella-library-cut-");
  await firstRunWithAlbum(kept, "Whole");
  const data = join(kept.data, "sonvella");
  const database = { databasePath: join(data, "library.db") };
  // What a page cut short gives back: a text cut short and zeros, beside the file's own size and time.
  sqlite(database, "UPDATE tracks SET album = 'Alb', duration = 0, suffix = '' WHERE title = 'Song 2'");
  sqlite(database, "PRAGMA wal_checkpoint(TRUNCATE)");
  const [[pages, pageSize, root]] = sqlite(database, "SELECT (SELECT page_count FROM pragma_page_count), " +
    "(SELECT page_size FROM pragma_page_size), (SELECT rootpage FROM sqlite_schema WHERE name = 'tracks')");
  assert.ok(root < pages, "the songs' page lies before the last");
  truncateSync(join(data, "library.db"), (pages - 1) * pageSize);
  assert.equal(statSync(join(data, "library.db")).size, (pages - 1) * pageSize);

  let session;
  try {
    session = await homeWithNotice(kept);
    await notice(session.page).filter({ hasText: "kept it aside" }).waitFor({ timeout: OPENS_WITHIN_MS });
    await waitFor(async () => {
      const albums = await albumsInPage(session.page);
      return albums.some((album) => album.name === "Whole" && album.trackCount === 2) && !albums.some((album) => album.name === "Alb");
    }, "the half-read row to be read again", OPENS_WITHIN_MS);
    assert.deepEqual(sqlite(database, "SELECT album, suffix, duration > 0 FROM tracks ORDER BY title"),
      [["Whole", "flac", 1], ["Whole", "flac", 1]]);
  } finally {
    await session?.stop();
    kept.remove();
  }
});

const LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

test("a start on a clock forty days ahead keeps the copies of edited files", { skip: !existsSync(LIBFAKETIME) && "no libfaketime" }, async () => {
  const kept = keptFolders("sonvella-library-clock-");
  const database = { databasePath: join(kept.data, "sonvella", "library.db") };
  const copies = () => sqlite(database, "SELECT copy FROM versions ORDER BY id").map(([copy]) => copy);
  try {
    await firstRunWithAlbum(kept, "Clock", async (first, album) => {
      const edited = await first.request(`/api/library/albums/${album.id}`, {
        method: "PATCH", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Edited" }) });
      assert.equal(edited.status, 200, edited.body);
    });
    const made = copies();
    assert.equal(made.length, 2);

    const ahead = await startAndEnter({ env: { ...kept.env, LD_PRELOAD: LIBFAKETIME, FAKETIME: "+40d",
      FAKETIME_DONT_FAKE_MONOTONIC: "1" } });
    try {
      // The library answers only once its opening, and with it the pruning, is done.
      await invokeOnceOpen(ahead, "library_status");
      assert.deepEqual(copies(), made);
      for (const copy of made) assert.ok(existsSync(copy), copy);
    } finally {
      await ahead.stop();
    }
  } finally {
    kept.remove();
  }
});
