// The page's player against the real program (headless, under tests/shell/run_with_keyring.sh),
// the fake Kestle service and a scanned folder of real audio files, in Debian's Chromium: local and
// online tracks play, reports reach the service, the spare element takes over, the saved queue
// survives a reload but not a change of user or garbage, streams fall back or retry, an album that
// played to its end starts over on Play, the queue panel and the full player work as a user drives
// them, the keys respect what has focus, the EQ routes playback through its graph, lyrics are
// text, and the now-playing sheet shows the large display.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { sqlite } from "./local_library.mjs";
import { keptFolders } from "./program.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 180_000 };
const folders = keptFolders("sonvella-player-e2e-");
const music = join(folders.root, "music");
const shellCalls = join(folders.root, "shell-calls.jsonl");
const mediaFolder = join(folders.root, "media");
let session;
let fake;
let program;
let page;
// library.db lies in the kept data folder, where sqlite() finds it from this "home".
const library = { home: folders.root };

function tone(path, seconds, { rate = 22050, frequency = 440 } = {}) {
  execFileSync("sox", ["-V1", "-n", "-r", String(rate), "-c", "1", "-b", "16", path, "synth", String(seconds), "sine", String(frequency), "vol", "0.2"]);
}

function flac(path, seconds, tags = {}, options) {
  const wav = `${path}.wav`;
  tone(wav, seconds, options);
  execFileSync("flac", ["-s", "-f", "-o", path, wav]);
  rmSync(wav);
  const set = Object.entries(tags).map(([name, value]) => `--set-tag=${name}=${value}`);
  if (set.length) execFileSync("metaflac", [...set, path]);
}

function alac(path, seconds, tags) {
  const wav = `${path}.wav`;
  tone(wav, seconds);
  const metadata = Object.entries(tags).flatMap(([name, value]) => ["-metadata", `${name}=${value}`]);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-i", wav, "-c:a", "alac", ...metadata, path]);
  rmSync(wav);
}

const online = (id, title, extra) => ({ id, title, artist: "Wren", album: "Far Shore", albumId: "kx", ...extra });
const CATALOG = [{
  id: "kx", name: "Far Shore", artist: "Wren", year: 2020, hasArt: false,
  tracks: [
    online("kx1", "Tide", { suffix: "flac", duration: 240, trackNo: 1, badge: "FLAC" }),
    online("kx2", "Reef", { suffix: "flac", duration: 6, trackNo: 2, badge: "FLAC" }),
    online("kx3", "Brass Online", { suffix: "m4a", duration: 4, trackNo: 3, sonvella: true, badge: "ALAC" }),
  ],
}];

// Songs whose own files this web view can't decode (the service's bytes aren't audio) but whose
// smaller copies it can: one with a badge, one without.
const UNDECODABLE = {
  id: "ky", name: "Low Tide", artist: "Wren", artistId: "ar-wren", year: 2021, hasArt: false,
  tracks: [
    online("ky1", "Undertow", { suffix: "flac", size: 4096, duration: 6, trackNo: 1, badge: "FLAC 24/96", artistId: "ar-wren" }),
    online("ky2", "Shoal", { suffix: "flac", size: 4096, duration: 6, trackNo: 2, artistId: "ar-wren" }),
  ],
};

/** The service's albums and what it streams for them; made in before(), set again by tests that add albums. */
const media = { files: {}, converted: [] };
async function seedCatalog(albums) {
  await fake.control("catalog", { method: "POST", body: { albums } });
  for (const [id, { suffix, file }] of Object.entries(media.files)) await fake.control("tracks", { method: "POST", body: { id, suffix, file } });
  for (const conversion of media.converted) {
    if (albums.some((album) => album.tracks.some((track) => track.id === conversion.id))) await fake.control("converted", { method: "POST", body: conversion });
  }
}

const pageInvoke = (name, args) => invokeInPage(page, name, args);

async function waitFor(check, what, ms = 60_000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const activeAudio = () =>
  page.evaluate(() => {
    const player = window.sonvellaPlayer;
    const elements = player?.audioElements() ?? [];
    const active = elements.find((element) => element.src && !element.paused) ?? elements.find((element) => element.src);
    return active
      ? { index: active.dataset.player, time: active.currentTime, src: active.getAttribute("src"), paused: active.paused }
      : null;
  });

const playerState = () => page.evaluate(() => {
  const { status, error, time, streamAs, queue } = window.sonvellaPlayer.get();
  return { status, error, time, streamAs, index: queue.index, current: queue.items[queue.index]?.track.id ?? null };
});

/** Plays track records fetched from `albumPath`, from `start`; a click first, as a user would. */
async function playAlbum(albumPath, start = 0) {
  await page.mouse.click(5, 5);
  await page.evaluate(async ({ albumPath, start }) => {
    const detail = await (await fetch(albumPath)).json();
    window.sonvellaPlayer.playTracks(detail.tracks, start, { type: "album", id: detail.album.id });
  }, { albumPath, start });
}

async function timeAdvances(what) {
  const first = await waitFor(async () => {
    const audio = await activeAudio();
    return audio && audio.time > 0.3 ? audio : null;
  }, `${what} to play`);
  await waitFor(async () => ((await activeAudio())?.time ?? 0) > first.time + 0.3, `${what} to keep playing`);
}

const plays = async () =>
  (await fake.control("log")).filter((entry) => entry.path === "/api/plays").map((entry) => JSON.parse(entry.body));

const signIn = (login, password) => session.signIn({ login, password });

before(async () => {
  mkdirSync(music);
  mkdirSync(mediaFolder);
  const local = { ALBUM: "Lantern", ARTIST: "Nell", ALBUMARTIST: "Nell" };
  alac(join(music, "01 Brass.m4a"), 2, { title: "Brass", album: "Lantern", artist: "Nell", album_artist: "Nell", track: "1" });
  flac(join(music, "02 Glow.flac"), 8, { ...local, TITLE: "Glow", TRACKNUMBER: "2" });
  flac(join(music, "03 Ember.flac"), 8, { ...local, TITLE: "Ember", TRACKNUMBER: "3" });
  // A single whose file was cut short: its length is still read as 8 s, and Chromium fails a seek
  // into its last part as a stream it can't read, as it does a seek into the last tenth of a second
  // of some whole FLAC files.
  mkdirSync(join(music, "Ash"));
  const cinder = join(music, "Ash", "01 Cinder.flac");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", `${cinder}.wav`, "synth", "8", "sine", "440", "vol", "0.2"]);
  execFileSync("flac", ["-s", "-f", "-o", cinder, `${cinder}.wav`]);
  rmSync(`${cinder}.wav`);
  execFileSync("metaflac", ["--set-tag=ALBUM=Ash", "--set-tag=ARTIST=Nell", "--set-tag=ALBUMARTIST=Nell", "--set-tag=TITLE=Cinder", "--set-tag=TRACKNUMBER=1", cinder]);
  const whole = readFileSync(cinder);
  writeFileSync(cinder, whole.subarray(0, Math.floor(whole.length * 0.3)));
  // A cover in the local files, for the full player's backdrop.
  const cover = join(folders.root, "cover.jpg");
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=orange:s=64x64", "-frames:v", "1", cover]);
  for (const name of ["02 Glow.flac", "03 Ember.flac"]) execFileSync("metaflac", [`--import-picture-from=${cover}`, join(music, name)]);

  const files = { kx1: [240, 8000], kx2: [6, 22050] };
  for (const [id, [seconds, rate]] of Object.entries(files)) {
    flac(join(mediaFolder, `${id}.flac`), seconds, {}, { rate });
    media.files[id] = { suffix: "flac", file: join(mediaFolder, `${id}.flac`) };
  }
  const brass = join(mediaFolder, "kx3.m4a");
  alac(brass, 4, {});
  media.files.kx3 = { suffix: "m4a", file: brass };
  const brassFlac = join(mediaFolder, "kx3.flac");
  flac(brassFlac, 4);
  media.converted.push({ id: "kx3", quality: "original", format: "flac", file: brassFlac });
  const smaller = join(mediaFolder, "smaller.opus");
  tone(`${smaller}.wav`, 6);
  execFileSync("opusenc", ["--quiet", `${smaller}.wav`, smaller]);
  for (const id of ["ky1", "ky2"]) media.converted.push({ id, quality: "data-saver", format: "opus", file: smaller });

  session = await startSignedIn({
    env: { ...folders.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]), SONVELLA_SHELL_CALLS: shellCalls },
    seed: async (service) => {
      fake = service;
      await fake.control("users", { method: "POST", body: { email: "ada@example.com", username: "ada", password: "correct horse", kestle: true, isAdmin: true } });
      await seedCatalog(CATALOG);
    },
    beforeOpen: ({ page }) => page.on("dialog", (dialog) => dialog.dismiss()),
    // The folder is scanned before the account signs in.
    signIn: false,
  });
  ({ fake, program, page } = session);
  assert.equal((await pageInvoke("library_add_folder")).body, true);
  await waitFor(async () => {
    const { body } = await pageInvoke("library_status");
    return !body.scanning && body.done === 4 && sqlite(library, "SELECT count(*) FROM tracks WHERE album_id != ''")[0][0] === 4;
  }, "the scan");
  await signIn("ada", "correct horse");
  await page.goto(`${program.origin}/settings`);
  await page.waitForFunction(() => window.sonvellaPlayer !== undefined);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

const albumOf = (title) => `/api/library/albums/${sqlite(library, `SELECT album_id FROM tracks WHERE title = '${title}'`)[0][0]}`;
const localAlbum = () => albumOf("Glow");
const cinderAlbum = () => albumOf("Cinder");

test("a local file plays, an unplayable local ALAC is skipped, and the spare takes over at the end", TIMEOUT, async () => {
  await playAlbum(localAlbum(), 0);
  // Brass (ALAC) can't be decoded here and the origin serves the file whatever the query: every
  // stream kind fails, and playback moves on.
  await waitFor(async () => (await playerState()).current?.startsWith("loct") && (await playerState()).index === 1, "the skip to Glow");
  await timeAdvances("Glow");
  const before = await activeAudio();
  await page.evaluate(() => window.sonvellaPlayer.seek(6));
  await waitFor(async () => (await playerState()).index === 2, "Ember after Glow");
  await timeAdvances("Ember");
  const after = await activeAudio();
  assert.notEqual(after.index, before.index, "the other element plays the next track");
});

test("Forward 10 s near the end of a local FLAC ends it as its end would, and the track keeps its own file", TIMEOUT, async () => {
  const errors = () => page.evaluate(() => window.playerErrors);
  await page.evaluate(() => {
    window.playerErrors = [];
    window.sonvellaPlayer.subscribe(() => {
      const { error } = window.sonvellaPlayer.get();
      if (error && window.playerErrors.at(-1) !== error) window.playerErrors.push(error);
    });
  });
  // Cinder's last seconds can't be reached by a seek (the web view fails it as a stream it can't
  // read); → from its start goes past its end.
  for (const round of ["first", "again"]) {
    await playAlbum(cinderAlbum(), 0);
    await timeAdvances(`Cinder, ${round}`);
    assert.equal((await playerState()).streamAs, "original", `its own file, ${round}`);
    assert.ok(!(await activeAudio()).src.includes("data-saver"), "never the data-saver stream");
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("ArrowRight");
    await waitFor(async () => page.evaluate(() => window.sonvellaPlayer.get().ended), "the end of Cinder");
    assert.deepEqual(await errors(), [], "nothing failed");
  }
});

test("an online track plays, reports now, play and listen, and shows where it was after a reload", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await playAlbum("/api/library/albums/kx", 0);
  await timeAdvances("Tide");
  await waitFor(async () => (await plays()).length === 1, "the now-playing report");
  await page.evaluate(() => window.sonvellaPlayer.seek(31));
  await waitFor(async () => (await plays()).length === 2, "the play report");
  await page.evaluate(() => window.sonvellaPlayer.seek(121));
  await waitFor(async () => (await plays()).length === 3, "the listen report");
  assert.deepEqual(await plays(), [
    { trackId: "kx1", submission: false },
    { trackId: "kx1", submission: true, stage: "play" },
    { trackId: "kx1", submission: true, stage: "listen" },
  ]);

  // A killed page loses at most the time since the last periodic save (5 s).
  await new Promise((resolve) => setTimeout(resolve, 6500));
  const saved = await page.evaluate(() => JSON.parse(window.sonvellaSettings?.getItem("sonvella.queue")).time);
  const now = (await activeAudio()).time;
  assert.ok(now - saved <= 5.5, `saved ${saved}, playing at ${now}`);

  await page.evaluate(() => window.sonvellaPlayer.seek(42));
  await page.evaluate(() => window.sonvellaPlayer.pause());
  await page.reload();
  await page.waitForFunction(() => window.sonvellaPlayer?.get().status === "paused");
  const bar = page.getByRole("region", { name: "Player" });
  await bar.getByText("0:42 / 4:00").waitFor();
  await bar.getByRole("button", { name: "Play" }).click();
  await waitFor(async () => ((await activeAudio())?.time ?? 0) > 42.2, "playing on from 0:42");
  assert.ok((await activeAudio()).time < 50);
  await page.evaluate(() => window.sonvellaPlayer.pause());
});

test("an online ALAC streams as FLAC, a busy stream is retried, and too many players is shown", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  const busy = { status: 503, body: JSON.stringify({ error: "Busy", code: "busy" }) };
  // Each busy attempt is the element's request and the player's probe.
  await fake.control("faults", { method: "POST", body: { path: "/api/stream/kx3", actions: [busy, busy, busy, busy] } });
  await playAlbum("/api/library/albums/kx", 2);
  await timeAdvances("Brass Online");
  const audio = await activeAudio();
  assert.equal(audio.src, "/api/stream/kx3?quality=original&format=flac");
  await page.getByRole("region", { name: "Player" }).getByText("as flac ·").waitFor();
  const streamed = (await fake.control("log")).filter((entry) => entry.path === "/api/stream/kx3");
  assert.ok(streamed.every((entry) => entry.query === "quality=original&format=flac"));
  assert.ok(streamed.length >= 5, "two busy answers, then the stream");

  const message = "You're playing on 3 other devices.";
  const refused = { status: 409, body: JSON.stringify({ error: message, code: "too_many_players" }) };
  await fake.control("faults", { method: "POST", body: { path: "/api/stream/kx2", actions: [refused, refused] } });
  await page.evaluate(() => window.sonvellaPlayer.jump(1));
  await page.getByRole("region", { name: "Player" }).getByRole("alert").getByText(message).waitFor();
  await page.locator(".toast.is-error").getByText(message).waitFor();
  await fake.control("faults", { method: "DELETE" });
});

test("an album played to its end starts again from its first song on Play", TIMEOUT, async () => {
  await page.evaluate(() => window.sonvellaPlayer.setKeepPlaying(false));
  try {
    await page.goto(`${program.origin}/albums/kx`);
    await page.getByRole("heading", { name: "Far Shore" }).waitFor();
    await playAlbum("/api/library/albums/kx", 2);
    await waitFor(() => page.evaluate(() => window.sonvellaPlayer.get().ended), "the album's last song to end", 30_000);
    assert.equal((await playerState()).current, "kx3");
    await page.locator("main").getByRole("button", { name: "Play", exact: true }).first().click();
    await waitFor(async () => (await playerState()).current === "kx1", "the album's first song");
    await timeAdvances("Tide, from the top");
    assert.equal((await playerState()).index, 0);
  } finally {
    await page.evaluate(() => {
      window.sonvellaPlayer.pause();
      window.sonvellaPlayer.setKeepPlaying(true);
    });
  }
});

test("the queue panel: Keep playing after Up next, jump, remove, drag to reorder and Clear", TIMEOUT, async () => {
  await page.mouse.click(5, 5);
  const local = await page.evaluate(async (albumPath) => {
    const online = await (await fetch("/api/library/albums/kx")).json();
    const mine = await (await fetch(albumPath)).json();
    window.sonvellaPlayer.setKeepPlaying(true);
    window.sonvellaPlayer.playTracks([online.tracks[0]], 0, { type: "album", id: "kx" });
    return mine.tracks.filter((track) => track.title !== "Brass");
  }, localAlbum());
  // Keep playing finds the album's other songs once its only queued song loads.
  await waitFor(async () => (await page.evaluate(() => window.sonvellaPlayer.get().queue.items.length)) === 3, "the keep-playing songs");
  await page.getByRole("region", { name: "Player" }).getByRole("button", { name: "Queue" }).click();
  const panel = page.getByRole("dialog", { name: "Queue" });
  const titles = () => panel.locator(".queue-row-title").allInnerTexts();
  const heading = (name) => panel.getByRole("heading", { name: new RegExp(`^${name}`) });
  await heading("Keep playing").waitFor();
  assert.match(await heading("Keep playing").innerText(), /Keep playing\s*2/);
  await panel.getByText("Songs like the last one, from your library. What you add plays first.").waitFor();
  assert.equal(await heading("Up next").count(), 0, "no Up next while only suggestions follow");

  // What the user adds goes before the suggestions.
  await page.evaluate((tracks) => window.sonvellaPlayer.addToQueue(tracks), local);
  await heading("Up next").waitFor();
  assert.match(await heading("Up next").innerText(), /Up next\s*2/);
  assert.deepEqual(await titles(), ["Tide", "Glow", "Ember", "Reef", "Brass Online"]);

  // Ember is dragged by its handle above Glow.
  const handle = (title) => panel.locator(".queue-row", { hasText: title }).getByRole("button", { name: "Drag to reorder" });
  const from = await handle("Ember").boundingBox();
  const to = await handle("Glow").boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 - 6, { steps: 3 });
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2 - 4, { steps: 12 });
  await page.mouse.up();
  await waitFor(async () => (await titles()).join() === "Tide,Ember,Glow,Reef,Brass Online", "Ember above Glow");
  const queued = () => page.evaluate(() => window.sonvellaPlayer.get().queue.items.map((item) => item.track.title));
  assert.deepEqual(await queued(), ["Tide", "Ember", "Glow", "Reef", "Brass Online"]);

  await panel.getByRole("button", { name: "Remove Glow from the queue" }).click();
  await waitFor(async () => (await titles()).join() === "Tide,Ember,Reef,Brass Online", "Glow removed");
  // Choosing a row jumps to it.
  await panel.getByRole("button", { name: /^Reef/ }).click();
  await waitFor(async () => (await playerState()).current === "kx2", "the jump to Reef");
  assert.equal(await panel.getByRole("button", { name: "Remove Reef from the queue" }).count(), 0, "the current song has no remove button");
  // A long title keeps to one line, cut short, and the rows stay apart.
  const long = "Brass Online and the Long Way Round Through Every Harbour on the Coast";
  await page.evaluate((title) => window.sonvellaPlayer.updateTracks((track) => (track.title === "Brass Online" ? { ...track, title } : track)), long);
  const longRow = panel.locator(".queue-row", { hasText: "Brass Online and" });
  const height = await longRow.locator(".queue-row-title").evaluate((title) => title.getBoundingClientRect().height / parseFloat(getComputedStyle(title).fontSize));
  assert.ok(height < 2, `the long title is ${height.toFixed(1)} of its font size high`);
  const rows = await panel.locator(".queue-row").evaluateAll((all) => all.map((row) => row.getBoundingClientRect()).map(({ top, bottom }) => ({ top, bottom })));
  for (let i = 1; i < rows.length; i++) assert.ok(rows[i].top >= rows[i - 1].bottom, "the rows don't touch or overlap");

  await panel.getByRole("button", { name: "Clear" }).click();
  await panel.getByText("Nothing queued. Use Play next or Add to queue on any track.").waitFor();
  assert.deepEqual(await queued(), ["Reef"]);
  assert.equal(await panel.getByRole("button", { name: "Clear" }).isDisabled(), true);
  // Emptying the queue takes the panel away with the bar; the next queue starts with none open.
  await page.evaluate(() => window.sonvellaPlayer.remove(0));
  await page.getByRole("region", { name: "Player" }).waitFor({ state: "detached" });
  await playAlbum("/api/library/albums/kx", 1);
  await page.getByRole("region", { name: "Player" }).waitFor();
  assert.equal(await panel.count(), 0);
  await page.evaluate(() => window.sonvellaPlayer.pause());
});

test("Space and arrows respect what has focus", TIMEOUT, async () => {
  await playAlbum("/api/library/albums/kx", 0);
  await waitFor(async () => (await playerState()).status === "playing", "playing");
  const search = page.getByRole("searchbox").first();
  await search.fill("");
  await search.press(" ");
  assert.equal(await search.inputValue(), " ");
  assert.equal((await playerState()).status, "playing");
  await page.getByRole("button", { name: "Queue" }).focus();
  await page.keyboard.press(" ");
  await page.getByRole("dialog", { name: "Queue" }).waitFor();
  assert.equal((await playerState()).status, "playing");
  await page.getByRole("button", { name: "Close queue" }).click();
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press(" ");
  await waitFor(async () => (await playerState()).status === "paused", "Space to pause");

  await page.evaluate(() => window.sonvellaPlayer.seek(60));
  const seekBar = page.getByRole("slider", { name: "Seek" });
  await seekBar.focus();
  await page.keyboard.press("ArrowLeft");
  await waitFor(async () => Math.abs((await activeAudio()).time - 59) < 0.01, "one second back");

  // A drag shows where it goes and seeks once, on release. The arrow's seek is over first: on a busy
  // machine its "seeking" would otherwise come after the count starts.
  await page.waitForFunction(() => window.sonvellaPlayer.audioElements().every((element) => !element.seeking));
  await page.evaluate(() => {
    window.seeks = 0;
    for (const element of window.sonvellaPlayer.audioElements()) element.addEventListener("seeking", () => window.seeks++);
  });
  const bar = await seekBar.boundingBox();
  const thumb = 12.8;
  const xOf = (seconds) => bar.x + thumb / 2 + ((bar.width - thumb) * seconds) / 240;
  await page.mouse.move(xOf(59), bar.y + bar.height / 2);
  await page.mouse.down();
  await page.mouse.move(xOf(150), bar.y + bar.height / 2, { steps: 8 });
  const shown = Number(await seekBar.inputValue());
  assert.ok(Math.abs(shown - 150) <= 3, `the bar shows ${shown}`);
  assert.equal(await page.evaluate(() => window.seeks), 0, "no seek while dragging");
  assert.ok(Math.abs((await activeAudio()).time - 59) < 0.01);
  await page.mouse.up();
  // The element announces a seek a moment after its position changes.
  await waitFor(async () => (await page.evaluate(() => window.seeks)) > 0, "the seek on release");
  assert.ok(Math.abs((await activeAudio()).time - shown) < 0.01, "to the value the bar showed");
  assert.equal(await page.evaluate(() => window.seeks), 1, "one seek");

  // F opens and closes the full player, unless it is typed; Escape closes the open panel.
  await page.evaluate(() => document.activeElement?.blur());
  const full = page.getByRole("dialog", { name: "Full screen player" });
  await page.keyboard.press("f");
  await full.waitFor();
  // Opened from the keyboard, the focus is on Close, whose tip stays clear of "Fill the screen".
  await page.locator(".tip.is-on").waitFor();
  const [tipBox, fillBox] = await Promise.all([page.locator(".tip").boundingBox(), full.getByRole("button", { name: "Fill the screen" }).boundingBox()]);
  const apart = tipBox.x + tipBox.width <= fillBox.x || fillBox.x + fillBox.width <= tipBox.x || tipBox.y + tipBox.height <= fillBox.y || fillBox.y + fillBox.height <= tipBox.y;
  assert.ok(apart, `the tip ${JSON.stringify(tipBox)} covers Fill the screen ${JSON.stringify(fillBox)}`);
  // Escape closes it also once its seek bar was used.
  await full.getByRole("slider", { name: "Seek" }).click();
  await page.keyboard.press("Escape");
  await full.waitFor({ state: "detached" });
  await page.keyboard.press("F");
  await full.waitFor();
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("F");
  await full.waitFor({ state: "detached" });
  await search.fill("");
  await search.press("f");
  assert.equal(await search.inputValue(), "f");
  assert.equal(await full.count(), 0);
  await search.fill("");
  await page.getByRole("region", { name: "Player" }).getByRole("button", { name: "Queue" }).click();
  await page.getByRole("dialog", { name: "Queue" }).waitFor();
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "Queue" }).waitFor({ state: "detached" });
});

test("a song's play button reached with the keyboard stands alone in the number's place", TIMEOUT, async () => {
  await page.goto(`${program.origin}/albums/kx`);
  const row = page.locator(".song-row").filter({ hasText: "Reef" });
  const button = row.getByRole("button", { name: "Play Reef" });
  await button.focus();
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Tab");
  await waitFor(() => button.evaluate((element) => element.matches(":focus-visible")), "the play button focused from the keyboard");
  const drawn = await row.evaluate((element) => ({
    number: getComputedStyle(element.querySelector(".song-number-text")).visibility,
    play: getComputedStyle(element.querySelector(".song-play")).opacity,
  }));
  assert.deepEqual(drawn, { number: "hidden", play: "1" }, "the number and the play mark drawn on each other");
});

test("the full player's top row: Fill the screen asks the shell and its label follows the window; volume and times", TIMEOUT, async () => {
  await playAlbum("/api/library/albums/kx", 0);
  await waitFor(async () => (await playerState()).status === "playing", "playing");
  await page.getByRole("button", { name: "Full screen", exact: true }).click();
  const full = page.getByRole("dialog", { name: "Full screen player" });
  await full.waitFor();
  const fill = full.getByRole("button", { name: "Fill the screen" });
  await fill.click();
  // Without a window the shell can't fill the screen: the call is on record, the label stays.
  await waitFor(() => existsSync(shellCalls) && readFileSync(shellCalls, "utf8").includes('"call":"set_fullscreen","value":true'), "the full-screen call");
  await fill.waitFor();
  assert.equal(await full.getByRole("button", { name: "Leave full screen" }).count(), 0);
  // At the right of the top row: the volume, which sets the player's volume.
  const volume = full.getByRole("slider", { name: "Volume" });
  await volume.fill("40");
  const sound = () => page.evaluate(() => ({ volume: window.sonvellaPlayer.get().volume, muted: window.sonvellaPlayer.get().muted }));
  await waitFor(async () => Math.abs((await sound()).volume - 0.4) < 0.001, "the volume from the full player");
  await full.getByRole("button", { name: "Mute" }).click();
  await waitFor(async () => (await sound()).muted === true, "muted from the full player");
  await full.getByRole("button", { name: "Unmute" }).click();
  // Looked at as a user sees it, at a normal and a small window, light and dark.
  const shots = process.env.SONVELLA_PLAYER_SHOTS || join(folders.root, "shots");
  mkdirSync(shots, { recursive: true });
  for (const size of [{ width: 1280, height: 800 }, { width: 1024, height: 700 }]) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      await page.mouse.move(size.width / 2, size.height / 2);
      await page.screenshot({ path: join(shots, `full-player-${size.width}x${size.height}-${theme}.png`) });
    }
  }
  // A small window keeps the full player to the track: mute without the slider, no side.
  await page.setViewportSize({ width: 700, height: 600 });
  await full.getByRole("button", { name: "Mute" }).waitFor();
  assert.equal(await full.getByRole("slider", { name: "Volume" }).count(), 0);
  assert.equal(await full.getByRole("tablist").count(), 0);
  for (const theme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: theme });
    await page.screenshot({ path: join(shots, `full-player-700x600-${theme}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: "light" });
  // The position and the duration beside the seek bar.
  assert.match(await full.locator(".full-player-seek").innerText(), /\d+:\d\d\s+\d+:\d\d/);
  // The side keeps the tab last chosen.
  await full.getByRole("tab", { name: "Lyrics" }).click();
  await full.getByRole("button", { name: "Close full screen" }).click();
  await full.waitFor({ state: "hidden" });
  await page.getByRole("button", { name: "Full screen", exact: true }).click();
  assert.equal(await full.getByRole("tab", { name: "Lyrics" }).getAttribute("aria-selected"), "true");
  assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.fullPlayer.side")), "lyrics");
  await full.getByRole("tab", { name: "Up next" }).click();
  await full.getByRole("button", { name: "Close full screen" }).click();
  await full.waitFor({ state: "hidden" });

  // A song with a cover: its blurred backdrop drifts while playing, and stands still for reduced motion.
  await playAlbum(localAlbum(), 2);
  await waitFor(async () => (await playerState()).status === "playing", "Ember playing");
  await page.getByRole("button", { name: "Full screen", exact: true }).click();
  const drift = () => full.locator(".full-player-backdrop").evaluate((element) => getComputedStyle(element).animationName);
  assert.equal(await drift(), "backdrop-drift");
  await page.emulateMedia({ reducedMotion: "reduce" });
  assert.equal(await drift(), "none");
  await page.emulateMedia({ reducedMotion: "no-preference" });
  await page.evaluate(() => window.sonvellaPlayer.pause());
  await waitFor(async () => (await drift()) === "none", "the backdrop to stand still when paused");
  await full.getByRole("button", { name: "Close full screen" }).click();
  await full.waitFor({ state: "hidden" });
});

// Its meter lights once the audio thread has fed the analyser enough music, which a machine busy
// with other work can hold back for minutes: the test waits for that (within the song), not for a
// clock.
test("the EQ routes playback through its graph and names the output rate", { timeout: 420_000 }, async () => {
  await page.evaluate(() =>
    Promise.all([window.sonvellaSettings.setItem("sonvella.eq.on", "on"), window.sonvellaSettings.setItem("sonvella.eq.active", "preset:rock")]),
  );
  await page.reload();
  await page.waitForFunction(() => window.sonvellaPlayer?.get().status === "paused");
  await page.getByRole("region", { name: "Player" }).getByRole("button", { name: "Play" }).click();
  await timeAdvances("Tide through the EQ");
  await page.getByRole("button", { name: "EQ" }).click();
  const rate = await page.evaluate(() => new AudioContext().sampleRate);
  const kHz = String(Number((rate / 1000).toFixed(1)));
  await page.locator(".eq-signal").getByText(`limiter → ${kHz} kHz output`).waitFor();
  await timeAdvances("Tide with the panel open");

  // A press on the empty curve at about 1 kHz and +3 dB adds a peak there; one undo removes it.
  const bands = page.locator("li.eq-band");
  assert.equal(await bands.count(), 4);
  const curve = await page.getByRole("img", { name: "EQ curve. Click to add a band." }).boundingBox();
  // The plot has margins of 30, 12, 24 and 22 px; 1 kHz lies 17.5/31 of the way along its log axis.
  await page.mouse.click(curve.x + 30 + (curve.width - 42) * (17.5 / 31), curve.y + 24 + (curve.height - 46) * (12 / 30));
  await waitFor(async () => (await bands.count()) === 5, "the new band");
  assert.equal(await page.getByRole("textbox", { name: "Band 5 gain" }).inputValue(), "3");
  await page.keyboard.press("Control+z");
  await waitFor(async () => (await bands.count()) === 4, "the undo");

  // The spectrum meter behind the curve lights up with the music.
  await waitFor(() => page.evaluate(() => {
    const canvas = document.querySelector("canvas.eq-meter");
    if (!canvas) return false;
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 200 && Math.abs(data[i] - data[i + 2]) > 60) return true;
    return false;
  }), "lit meter columns", 200_000);
  await page.getByRole("button", { name: "Close EQ" }).click();
  await page.evaluate(() => window.sonvellaPlayer.pause());
});

test("the EQ panel: keys, wheel and width on band points, number fields, its own dialogs, export and the wide layout", TIMEOUT, async () => {
  await page.evaluate(() =>
    Promise.all([
      window.sonvellaSettings.setItem("sonvella.eq.on", "on"),
      window.sonvellaSettings.setItem("sonvella.eq.active", "preset:rock"),
      window.sonvellaSettings.removeItem("sonvella.eq.wide"),
    ]),
  );
  await page.reload();
  await page.waitForFunction(() => window.sonvellaPlayer?.get().status === "paused");
  await page.getByRole("button", { name: "EQ" }).click();
  const panel = page.getByRole("dialog", { name: "EQ" });
  const field = (name) => panel.getByRole("textbox", { name });

  // A band added at 1 kHz: keys on its point move it and change its width; Left doesn't seek.
  await panel.getByRole("button", { name: "Add band" }).click();
  const point = panel.getByRole("slider", { name: "Band 5, Peak" });
  await point.focus();
  await page.keyboard.press("Shift+ArrowRight");
  assert.equal(await field("Band 5 frequency").inputValue(), "1120");
  await page.keyboard.press("Alt+ArrowLeft");
  assert.equal(await field("Band 5 Q").inputValue(), "1.06");
  await page.keyboard.press("ArrowUp");
  assert.equal(await field("Band 5 gain").inputValue(), "0.5");
  assert.match(await panel.locator(".band-readout").textContent(), /^5 {2}PK {2}1\.12 kHz {2}\+0\.5 dB {2}Q 1\.06$/);

  // The panel's own keys work while a band point has the focus: Delete removes it, Ctrl+Z brings it back.
  await panel.getByRole("slider", { name: "Band 2, Peak" }).focus();
  await page.keyboard.press("Delete");
  assert.equal(await panel.locator("li.eq-band").count(), 4);
  await page.keyboard.press("Control+z");
  assert.equal(await panel.locator("li.eq-band").count(), 5);
  await point.focus();

  // The wheel over the curve narrows or widens the selected band.
  const curve = await panel.getByRole("img", { name: "EQ curve. Click to add a band." }).boundingBox();
  await page.mouse.move(curve.x + curve.width / 2, curve.y + curve.height / 2);
  await page.mouse.wheel(0, 100);
  await waitFor(async () => (await field("Band 5 Q").inputValue()) === "0.87", "the wheel to widen the band");
  // Dragging the right arrow 60 px doubles the band's width in octaves, showing its span meanwhile.
  const arrow = await panel.locator('[data-arrow="right"]').boundingBox();
  await page.mouse.move(arrow.x + arrow.width / 2, arrow.y + arrow.height / 2);
  await page.mouse.down();
  await page.mouse.move(arrow.x + arrow.width / 2 + 60, arrow.y + arrow.height / 2, { steps: 5 });
  assert.equal(await panel.locator(".band-span").count(), 2);
  await page.mouse.up();
  assert.equal(await field("Band 5 Q").inputValue(), "0.38");

  // Typed values: a comma works, out-of-range text is outlined and never committed.
  await field("Band 5 gain").fill("2,5");
  await field("Band 5 gain").fill("25");
  assert.match(await field("Band 5 gain").getAttribute("class"), /is-invalid/);
  await field("Band 5 Q").focus();
  assert.equal(await field("Band 5 gain").inputValue(), "2.5");

  // Dragging a number: one step per 2 px once it moved 3 px (gain steps 0.1 dB).
  const gainBox = await field("Band 5 gain").boundingBox();
  await page.mouse.move(gainBox.x + 10, gainBox.y + gainBox.height / 2);
  await page.mouse.down();
  await page.mouse.move(gainBox.x + 30, gainBox.y + gainBox.height / 2, { steps: 4 });
  await page.mouse.up();
  assert.equal(await field("Band 5 gain").inputValue(), "3.5");

  // Leaving a changed preset asks first; Don't save drops the change and selects Jazz.
  await panel.getByRole("combobox", { name: "Preset" }).selectOption("preset:jazz");
  const unsaved = page.getByRole("dialog", { name: "Save your changes?" });
  await unsaved.getByText("You changed Rock. Save it as your own preset first?").waitFor();
  await unsaved.getByRole("button", { name: "Don't save" }).click();
  assert.equal(await panel.getByRole("combobox", { name: "Preset" }).inputValue(), "preset:jazz");
  assert.equal(await panel.locator("li.eq-band").count(), 3);

  // A preset of one's own: renamed with a slash, exported under a safe file name, then deleted.
  await panel.getByRole("button", { name: "New preset" }).click();
  await panel.getByRole("button", { name: "Rename preset" }).click();
  await panel.getByRole("textbox", { name: "Preset name" }).fill("AC/DC cans");
  await page.keyboard.press("Enter");
  await panel.getByRole("button", { name: "Export this preset" }).click();
  const exported = page.getByRole("dialog", { name: "Export" });
  const [download] = await Promise.all([page.waitForEvent("download"), exported.getByRole("button", { name: "Save file" }).click()]);
  assert.equal(download.suggestedFilename(), "AC_DC cans ParametricEQ.txt");
  await page.keyboard.press("Escape");
  await exported.waitFor({ state: "detached" });
  assert.equal(await panel.count(), 1, "Escape closed the dialog, not the panel");
  await panel.getByRole("button", { name: "Delete this preset" }).click();
  const deleting = page.getByRole("dialog", { name: "Delete preset" });
  await deleting.getByText("Delete AC/DC cans?").waitFor();
  await deleting.getByRole("button", { name: "Delete" }).click();
  assert.equal(await panel.getByRole("combobox", { name: "Preset" }).inputValue(), "preset:flat");

  // The wide layout is remembered.
  await panel.getByRole("button", { name: "Full width" }).click();
  assert.match(await panel.getAttribute("class"), /is-wide/);
  assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.eq.wide")), "on");
  await page.getByRole("button", { name: "Close EQ" }).click();
  await page.getByRole("button", { name: "EQ" }).click();
  assert.match(await panel.getAttribute("class"), /is-wide/);
  await panel.getByRole("button", { name: "Back to the side panel" }).click();
  await page.getByRole("button", { name: "Close EQ" }).click();
});

test("lyrics are text, and an unlinked local track has none yet", TIMEOUT, async () => {
  const markup = "<img src=x onerror=alert(1)>";
  await fake.control("lyrics", { method: "POST", body: { trackId: "kx2", answers: [{ status: "ready", source: "lrclib", instrumental: false, synced: [], plain: markup, lrc: null }] } });
  await playAlbum("/api/library/albums/kx", 1);
  await page.getByRole("button", { name: "Lyrics" }).click();
  const panel = page.getByRole("dialog", { name: "Lyrics" });
  await panel.getByText(markup).waitFor();
  assert.equal(await panel.locator("img[src=x]").count(), 0);
  await page.getByRole("button", { name: "Close lyrics" }).click();

  await playAlbum(localAlbum(), 1);
  await page.getByRole("button", { name: "Lyrics" }).click();
  await page.getByRole("dialog", { name: "Lyrics" }).getByText("No lyrics for this song yet").waitFor();
  // A song with none isn't a failure: nothing to try again.
  assert.equal(await page.getByRole("dialog", { name: "Lyrics" }).getByRole("button", { name: "Try again" }).count(), 0);
  await page.getByRole("button", { name: "Close lyrics" }).click();
  await page.evaluate(() => window.sonvellaPlayer.pause());
});

test("synced words fill as they are sung, and removing lyrics asks in the panel's own dialog", TIMEOUT, async () => {
  const words = [{ timeMs: 0, text: "Sea" }, { timeMs: 1500, text: "and" }, { timeMs: 60_000, text: "sky" }];
  await fake.control("lyrics", {
    method: "POST",
    body: {
      trackId: "kx1",
      answers: [{
        status: "ready", source: "lrclib", instrumental: false, plain: null, lrc: "[00:00.00]Sea and sky\n[03:20.00]Later",
        synced: [{ timeMs: 0, text: "Sea and sky", words }, { timeMs: 200_000, text: "Later" }],
      }],
    },
  });
  await playAlbum("/api/library/albums/kx", 0);
  await page.getByRole("button", { name: "Lyrics" }).click();
  const panel = page.getByRole("dialog", { name: "Lyrics" });
  const fills = () => panel.locator(".lyrics-line.is-current .lyrics-word").evaluateAll((all) => all.map((word) => Number(word.style.getPropertyValue("--fill"))));
  await waitFor(async () => {
    const [sea, and, sky] = await fills();
    return sea === 1 && and > 0 && and < 1 && sky < 0.1;
  }, "the first word sung and the second being sung");
  await panel.getByText("From LRCLIB · Synced").waitFor();

  await panel.getByRole("button", { name: "Lyrics options" }).click();
  await page.getByRole("menu", { name: "Lyrics options" }).getByRole("menuitem", { name: "Remove lyrics" }).click();
  const asking = page.getByRole("dialog", { name: "Remove lyrics?" });
  await asking.getByText("The lyrics for Tide are removed and won’t be looked up again.", { exact: false }).waitFor();
  await asking.getByRole("button", { name: "Remove" }).click();
  await page.locator(".toast").getByText("Lyrics removed").waitFor();
  await panel.getByText("You removed the lyrics").waitFor();
  assert.ok((await fake.control("log")).some((entry) => entry.method === "DELETE" && entry.path === "/api/library/tracks/kx1/lyrics"));
  await page.getByRole("button", { name: "Close lyrics" }).click();
  await page.evaluate(() => window.sonvellaPlayer.pause());
});

test("Look online says what it found or why not, and the editor saves plain text or shows the service's refusal", TIMEOUT, async () => {
  const none = { status: "none", source: null, instrumental: false, synced: [], plain: null, lrc: null };
  await fake.control("lyrics", { method: "POST", body: { trackId: "kx1", answers: [none] } });
  await fake.control("lyrics", { method: "POST", body: { trackId: "kx3", answers: [none] } });
  const refuse = (method, path, status, error, code) =>
    fake.control("faults", { method: "POST", body: { method, path, actions: [{ status, body: JSON.stringify({ error, code }) }] } });
  await refuse("POST", "/api/library/tracks/kx1/lyrics/lookup", 409, "busy", "busy");
  await refuse("POST", "/api/library/tracks/kx1/lyrics/lookup", 403, "Lookups are off", "lookups_disabled");
  // The third track's lyrics are read first, so they are at hand when it comes back.
  await playAlbum("/api/library/albums/kx", 2);
  await page.evaluate(() => window.sonvellaPlayer.pause());
  await page.getByRole("button", { name: "Lyrics" }).click();
  const panel = page.getByRole("dialog", { name: "Lyrics" });
  await panel.getByText("No lyrics for this track").waitFor();
  await page.evaluate(() => window.sonvellaPlayer.jump(0));
  await page.evaluate(() => window.sonvellaPlayer.pause());
  await page.waitForFunction(() => window.sonvellaPlayer.get().queue.index === 0);
  const lookOnline = panel.getByRole("button", { name: "Look online" });
  // A failure is an error, lookups turned off is only a note, and nothing found says so.
  for (const [text, className] of [
    ["Busy right now. Try again in a moment.", "form-error"],
    ["Online lookups are turned off on this server.", "muted"],
    ["Nothing found online.", "muted"],
  ]) {
    await lookOnline.click();
    await panel.locator(`p.${className}`, { hasText: text }).waitFor();
  }
  // What was found for the first track is its own: the third one, its lyrics at hand, doesn't say it.
  await page.evaluate(() => window.sonvellaPlayer.jump(2));
  await page.evaluate(() => window.sonvellaPlayer.pause());
  await page.waitForFunction(() => window.sonvellaPlayer.get().queue.index === 2);
  await panel.getByText("No lyrics for this track").waitFor();
  assert.equal(await panel.getByText("Nothing found online.").count(), 0);
  await page.evaluate(() => window.sonvellaPlayer.jump(0));
  await page.evaluate(() => window.sonvellaPlayer.pause());
  await panel.getByText("Nothing found online.").waitFor();

  await panel.getByRole("button", { name: "Add lyrics" }).click();
  await panel.getByRole("heading", { name: "Edit lyrics" }).waitFor();
  const save = panel.getByRole("button", { name: "Save", exact: true });
  assert.equal(await save.isDisabled(), true, "nothing to save yet");
  const text = panel.locator("textarea");
  await text.fill("[00:01.00] Sea\n[00:99.00] sky");
  await panel.getByText("Synced (LRC)").waitFor();
  await refuse("PUT", "/api/library/tracks/kx1/lyrics", 400, "Line 2 has seconds past 59.", "invalid_lrc");
  await save.click();
  await panel.locator("p.form-error", { hasText: "Check the time stamps. Line 2 has seconds past 59." }).waitFor();
  await text.fill("  Sea and sky\n");
  await panel.getByText("Plain text", { exact: true }).waitFor();
  await save.click();
  await page.locator(".toast").getByText("Lyrics saved").waitFor();
  await panel.getByText("Sea and sky").waitFor();
  await panel.getByText("Added by you").waitFor();
  const puts = (await fake.control("log")).filter((entry) => entry.method === "PUT" && entry.path === "/api/library/tracks/kx1/lyrics");
  assert.deepEqual(puts.map((entry) => JSON.parse(entry.body)), [
    { synced: "[00:01.00] Sea\n[00:99.00] sky", plain: null },
    { synced: null, plain: "Sea and sky" },
  ]);
  await page.getByRole("button", { name: "Close lyrics" }).click();
});

test("small screens get the mini player and the now-playing sheet with the data saver switch", TIMEOUT, async () => {
  await page.setViewportSize({ width: 420, height: 820 });
  await seedCatalog([...CATALOG, UNDECODABLE]);
  try {
    // The sheet's large display: the cover and the artist as links, the radio, and the note of a
    // song whose own file can't be played here, said in words with its badge or without one.
    await page.mouse.click(5, 5);
    await page.evaluate(async () => {
      const detail = await (await fetch("/api/library/albums/ky")).json();
      window.sonvellaPlayer.playTracks(detail.tracks, 0, { type: "radio", id: "album:ky", name: "Low Tide" });
    });
    await page.getByRole("region", { name: "Player" }).getByRole("button", { name: /Undertow/ }).click();
    const large = page.getByRole("dialog", { name: "Now playing" });
    await large.getByRole("heading", { name: "Undertow" }).waitFor();
    await large.locator(".player-notes").getByText("smaller · FLAC 24/96").waitFor();
    // The sheet's transport is the large one, buttons a thumb can hit.
    const playPause = await large.locator(".transport .play-button").boundingBox();
    assert.ok(playPause.width >= 44 && playPause.height >= 44, `the sheet's play button is ${playPause.width}x${playPause.height}`);
    assert.equal(await page.evaluate(() => window.sonvellaPlayer.get().quality), "original");
    assert.equal((await activeAudio()).src, "/api/stream/ky1?quality=data-saver&format=opus");
    assert.equal(await large.getByRole("link", { name: "Wren" }).getAttribute("href"), "/artists/ar-wren");
    const radio = large.getByRole("link", { name: "· Low Tide radio" });
    assert.equal(await radio.getAttribute("title"), "Playing from Low Tide radio");
    assert.equal(await radio.getAttribute("href"), "/radio/album/ky");
    assert.equal(await large.getByRole("link", { name: "Low Tide", exact: true }).getAttribute("href"), "/radio/album/ky");
    const shots = process.env.SONVELLA_PLAYER_SHOTS || join(folders.root, "shots");
    mkdirSync(shots, { recursive: true });
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      await page.screenshot({ path: join(shots, `now-playing-420x820-${theme}.png`) });
    }
    await page.emulateMedia({ colorScheme: "light" });
    await large.getByRole("button", { name: "Next track" }).click();
    await large.getByRole("heading", { name: "Shoal" }).waitFor();
    await large.locator(".player-notes").getByText("smaller stream").waitFor();
    // Nothing dangles: the EQ's own note may follow (it is on since the EQ tests).
    assert.match((await large.locator(".player-notes").innerText()).trim(), /^smaller stream( · eq)?$/);
    await page.evaluate(() => window.sonvellaPlayer.pause());
    await large.getByRole("button", { name: "Close" }).click();

    await playAlbum("/api/library/albums/kx", 1);
    await page.evaluate(() => window.sonvellaPlayer.pause());
    const bar = page.getByRole("region", { name: "Player" });
    await bar.getByRole("button", { name: /Reef/ }).click();
    const sheet = page.getByRole("dialog", { name: "Now playing" });
    await sheet.getByRole("heading", { name: "Reef" }).waitFor();
    await sheet.getByRole("switch", { name: "Data saver" }).click();
    assert.equal(await page.evaluate(() => window.sonvellaPlayer.get().quality), "data-saver");
    assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.quality")), "data-saver");
    await sheet.getByRole("switch", { name: "Data saver" }).click();
    await sheet.getByRole("button", { name: "Close" }).click();
    assert.equal(await sheet.count(), 0);
    // A window grown wide has the whole bar and no sheet; lyrics opened from the sheet then close for good.
    await bar.getByRole("button", { name: /Reef/ }).click();
    await sheet.waitFor();
    await page.setViewportSize({ width: 1280, height: 800 });
    await sheet.waitFor({ state: "detached" });
    await page.setViewportSize({ width: 420, height: 820 });
    await bar.getByRole("button", { name: /Reef/ }).click();
    await sheet.getByRole("button", { name: "Lyrics" }).click();
    await page.getByRole("dialog", { name: "Lyrics" }).waitFor();
    await page.setViewportSize({ width: 1280, height: 800 });
    await bar.getByRole("button", { name: "Full screen", exact: true }).waitFor();
    await page.getByRole("button", { name: "Close lyrics" }).click();
    await page.getByRole("dialog", { name: "Lyrics" }).waitFor({ state: "detached" });
    assert.equal(await sheet.count(), 0);
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
    await seedCatalog(CATALOG);
  }
});

test("garbage in the saved queue leaves a working page, and another user finds no queue", TIMEOUT, async () => {
  // The leaving page's player is kept from saving its own queue over it.
  await page.waitForFunction(() => window.sonvellaSettings);
  await page.evaluate(() => {
    if (window.sonvellaPlayer) window.sonvellaPlayer.saveNow = () => {};
    return window.sonvellaSettings.setItem("sonvella.queue", '{"tracks":[null,{"id":7,"title":{}}],"index":"x"}');
  });
  await page.goto(`${program.origin}/settings`);
  await page.waitForFunction(() => window.sonvellaPlayer !== undefined);
  assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.queue")), null);
  assert.equal(await page.getByRole("region", { name: "Player" }).count(), 0);
  await page.locator("main.main").waitFor();

  await playAlbum("/api/library/albums/kx", 1);
  await page.evaluate(() => window.sonvellaPlayer.pause());
  await page.evaluate(() => window.sonvellaPlayer.saveNow());
  assert.match(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.queue")), /"owner":"usr-ada"/);
  await page.evaluate(() => fetch("/api/auth/signout", { method: "POST" }));
  await signIn("bo", "pw-bo");
  await page.reload();
  await page.waitForFunction(() => window.sonvellaPlayer !== undefined);
  await waitFor(async () => (await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.queue"))) === null, "the other user's queue to go");
  assert.equal(await page.getByRole("region", { name: "Player" }).count(), 0);
});
