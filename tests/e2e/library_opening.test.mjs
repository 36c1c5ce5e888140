// A library that couldn't open, on the real program, headless, signed in to the fake service in
// Chromium: library.db held by another program through the start opens by itself within seconds of
// being let go, and meanwhile the home page and the albums on this computer say why; a damaged
// library.db is kept aside whole, the page says so, and the music folders come back by a scan. And a
// start on a clock moved weeks ahead keeps the copies of edited files.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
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
