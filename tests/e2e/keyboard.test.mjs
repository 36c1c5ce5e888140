// The page by keyboard alone, in Chromium against the real program and the fake Kestle service:
// a dialog opened from a menu takes the focus, keeps Tab inside and gives the focus back on Escape;
// a menu gives the focus back to its button; the full player keeps Tab in it; a radio group's arrows
// change the choice and leave the music where it was; the account menu is a menu like the others;
// a change of page puts the focus on its heading, and "Skip to content" passes the sidebar. And a
// dialog is drawn above every page: "Sign out?" takes a mouse click during an upload.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writeFlacFiles } from "./local_library.mjs";
import { keptFolders } from "./program.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 240_000 };
const SHOTS = process.env.SONVELLA_KEYBOARD_SHOTS;
const folders = keptFolders("sonvella-keyboard-e2e-");
let session;
let page;

const track = (id, title, trackNo, duration) => ({ id, title, artist: "Wren", album: "Far Shore", albumId: "kx", suffix: "flac", duration, trackNo, badge: "FLAC" });
const CATALOG = [{ id: "kx", name: "Far Shore", artist: "Wren", year: 2020, hasArt: false, tracks: [track("kx1", "Tide", 1, 240), track("kx2", "Reef", 2, 240)] }];
// An album to download into the music folder, so that signing out asks what becomes of it.
const saved = (file) => ({ id: "sv1", title: "Still", suffix: "flac", size: readFileSync(file).length, trackNo: 1, discNo: 1, canDownload: true, file });

async function waitFor(check, what, ms = 60_000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** The focused element as a user hears it: its role or tag, its name, and the dialog around it. */
const focused = () =>
  page.evaluate(() => {
    const element = document.activeElement;
    const dialog = element?.closest("dialog, [role=dialog]");
    return {
      tag: element?.tagName.toLowerCase() ?? "",
      role: element?.getAttribute("role") ?? "",
      name: (element?.getAttribute("aria-label") || element?.textContent || "").trim(),
      dialog: dialog ? dialog.getAttribute("aria-label") || document.getElementById(dialog.getAttribute("aria-labelledby") ?? "")?.textContent || "" : null,
    };
  });

/** Presses Tab (or Shift+Tab) `times` times and answers the dialog the focus was in after each. */
async function tabWalk(times, key = "Tab") {
  const seen = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    seen.push(await focused());
  }
  return seen;
}

/** With SONVELLA_KEYBOARD_SHOTS set: the screen as it is, light and dark, in a normal and a small window. */
async function shots(name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  for (const size of [{ width: 1280, height: 800 }, { width: 600, height: 760 }]) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.evaluate((dark) => (document.documentElement.dataset.theme = dark ? "dark" : "light"), theme === "dark");
      await page.screenshot({ path: join(SHOTS, `${name}-${size.width}-${theme}.png`) });
    }
  }
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.evaluate(() => (document.documentElement.dataset.theme = "light"));
}

const playerTime = () => page.evaluate(() => window.sonvellaPlayer.get().time);

before(async () => {
  const media = join(folders.root, "media");
  mkdirSync(media, { recursive: true });
  session = await startSignedIn({
    env: folders.env,
    seed: async (fake) => {
      await fake.control("users", { method: "POST", body: { email: "ada@example.com", username: "ada", password: "correct horse", kestle: true } });
      const still = join(media, "still.flac");
      execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", `${still}.wav`, "synth", "0.5", "sine", "330"]);
      execFileSync("flac", ["-s", "-f", "-o", still, `${still}.wav`]);
      const keep = { id: "sv", name: "Keepsake", artist: "Wren", year: 2019, hasArt: false, tracks: [saved(still)] };
      await fake.control("catalog", { method: "POST", body: { albums: [...CATALOG, keep] } });
      for (const id of ["kx1", "kx2"]) {
        const file = join(media, `${id}.flac`);
        execFileSync("sox", ["-V1", "-n", "-r", "8000", "-c", "1", "-b", "16", `${file}.wav`, "synth", "240", "sine", "440", "vol", "0.2"]);
        execFileSync("flac", ["-s", "-f", "-o", file, `${file}.wav`]);
        rmSync(`${file}.wav`);
        await fake.control("tracks", { method: "POST", body: { id, suffix: "flac", file } });
      }
    },
  });
  page = session.page;
  await session.open("/albums/kx");
  await page.getByRole("heading", { name: "Far Shore" }).waitFor({ timeout: 60_000 });
});

after(async () => {
  await session?.stop();
  folders.remove();
});

test("a dialog opened from a song's menu takes the focus, keeps Tab inside, and Escape gives it back", TIMEOUT, async () => {
  const more = page.getByRole("button", { name: "More for Reef" });
  await more.focus();
  await page.keyboard.press("Enter");
  assert.equal((await focused()).role, "menuitem", "the menu opens on its first item");
  // Down to "Add to playlist", chosen with Enter.
  for (let i = 0; i < 10 && (await focused()).name !== "Add to playlist"; i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Add to playlist" });
  await dialog.waitFor();
  await waitFor(async () => (await focused()).dialog === "Add to playlist", "the focus in the dialog");
  for (const key of ["Tab", "Shift+Tab"]) {
    const walk = await tabWalk(12, key);
    assert.ok(walk.every((at) => at.dialog === "Add to playlist"), `${key} left the dialog: ${JSON.stringify(walk)}`);
  }
  await shots("add-to-playlist");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await more.evaluate((element) => element === document.activeElement), true, `the focus is on ${JSON.stringify(await focused())}`);
});

test("a menu item chosen gives the focus back to the menu's button", TIMEOUT, async () => {
  const more = page.getByRole("button", { name: "More for Tide" });
  await more.focus();
  await page.keyboard.press("Enter");
  for (let i = 0; i < 10 && (await focused()).name !== "Play next"; i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.getByRole("menu").waitFor({ state: "detached" });
  assert.equal(await more.evaluate((element) => element === document.activeElement), true, `the focus is on ${JSON.stringify(await focused())}`);

  // The context menu of Shift+F10: Escape gives the focus back to where it was pressed.
  const play = page.getByRole("button", { name: /^Play Reef/ });
  await play.focus();
  await page.keyboard.press("Shift+F10");
  await page.getByRole("menu", { name: "More for Reef" }).waitFor();
  assert.equal((await focused()).role, "menuitem");
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });
  assert.equal(await play.evaluate((element) => element === document.activeElement), true, `the focus is on ${JSON.stringify(await focused())}`);
});

test("the full player keeps Tab in it and gives the focus back, its tabs answer the arrows, and the queue's button says it is open", TIMEOUT, async () => {
  const play = page.getByRole("button", { name: "Play Tide" });
  await play.focus();
  await page.keyboard.press("Enter");
  const bar = page.getByRole("region", { name: "Player" });
  await waitFor(async () => (await page.evaluate(() => window.sonvellaPlayer.get().status)) === "playing", "playing", 120_000);

  const fullScreen = bar.getByRole("button", { name: "Full screen" });
  await fullScreen.focus();
  await page.keyboard.press("Enter");
  const full = page.getByRole("dialog", { name: "Full screen player" });
  await full.waitFor();
  const walk = await tabWalk(40);
  assert.ok(walk.every((at) => at.dialog === "Full screen player"), `Tab left the full player: ${JSON.stringify(walk.filter((at) => at.dialog !== "Full screen player"))}`);
  // The side's tabs answer the arrows.
  const tabs = full.getByRole("tab");
  await full.getByRole("tab", { selected: true }).focus();
  const before = await full.getByRole("tab", { selected: true }).textContent();
  await page.keyboard.press("ArrowRight");
  const after = await full.getByRole("tab", { selected: true }).textContent();
  assert.notEqual(after, before, "an arrow chose the other tab");
  assert.equal(await tabs.count(), 2);
  await full.getByRole("tabpanel").waitFor();
  await page.keyboard.press("Escape");
  await full.waitFor({ state: "detached" });
  assert.equal(await fullScreen.evaluate((element) => element === document.activeElement), true, `the focus is on ${JSON.stringify(await focused())}`);

  // The queue: its button says it is open, and closing gives the focus back to it.
  const queue = bar.getByRole("button", { name: "Queue" });
  await queue.focus();
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "Queue" }).waitFor();
  assert.equal(await queue.getAttribute("aria-expanded"), "true");
  // Removing a row leaves the focus in the panel, not on the page's body.
  await page.getByRole("button", { name: "Remove Reef from the queue" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Remove Reef from the queue" }).waitFor({ state: "detached" });
  await waitFor(async () => (await focused()).dialog === "Queue", `the focus in the queue, not on ${JSON.stringify(await focused())}`);
  await queue.focus();
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "Queue" }).waitFor({ state: "detached" });
  assert.equal(await queue.evaluate((element) => element === document.activeElement), true, `the focus is on ${JSON.stringify(await focused())}`);

  // Looked at last: a small window swaps the bar for the mini player, whose buttons are others.
  if (SHOTS) {
    await page.keyboard.press("f");
    await full.waitFor();
    await shots("full-player");
    await page.keyboard.press("Escape");
    await full.waitFor({ state: "detached" });
  }
});

test("arrows in the theme's radio group change the theme and leave the music where it was", TIMEOUT, async () => {
  await session.open("/albums/kx");
  await page.getByRole("button", { name: "Play Tide" }).focus();
  await page.keyboard.press("Enter");
  await waitFor(async () => (await page.evaluate(() => window.sonvellaPlayer.get().status)) === "playing", "playing", 120_000);
  // With the music paused at a known place: a seek would move it.
  await page.evaluate(() => {
    window.sonvellaPlayer.seek(60);
    window.sonvellaPlayer.pause();
  });
  await waitFor(async () => (await page.evaluate(() => window.sonvellaPlayer.get().status)) === "paused", "paused");
  // Reached in the page, as a user goes, so the player stays as it is.
  await page.getByRole("button", { name: /ada/ }).click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("link", { name: /Preferences/ }).click();
  const theme = page.getByRole("radiogroup", { name: "Theme" });
  await theme.waitFor();
  const at = await playerTime();
  await theme.getByRole("radio", { checked: true }).focus();
  const chosen = async () => (await theme.getByRole("radio", { checked: true }).textContent()).trim();
  const first = await chosen();
  await page.keyboard.press("ArrowRight");
  await waitFor(async () => (await chosen()) !== first, "an arrow to change the theme");
  const second = await chosen();
  assert.equal((await focused()).name, second, "the focus follows the choice");
  await page.keyboard.press("ArrowLeft");
  await waitFor(async () => (await chosen()) === first, "the other arrow to change it back");
  assert.ok(Math.abs((await playerTime()) - at) < 0.5, `the music moved from ${at} to ${await playerTime()}`);
});

test("the account menu opens on its first item, Escape gives the focus back, and its shortcuts list is a dialog", TIMEOUT, async () => {
  const account = page.getByRole("button", { name: /ada/ });
  await account.focus();
  await page.keyboard.press("Enter");
  assert.deepEqual(await focused(), { tag: "button", role: "menuitem", name: "Settings", dialog: null });
  await page.keyboard.press("ArrowDown");
  assert.equal((await focused()).name, "Help");
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });
  assert.equal(await account.evaluate((element) => element === document.activeElement), true);

  await page.keyboard.press("Enter");
  for (let i = 0; i < 10 && (await focused()).name !== "Keyboard shortcuts"; i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  const shortcuts = page.getByRole("dialog", { name: "Keyboard shortcuts" });
  await shortcuts.getByText("Play or pause").waitFor();
  assert.equal((await focused()).dialog, "Keyboard shortcuts");
  await shots("shortcuts");
  await page.keyboard.press("Escape");
  await shortcuts.waitFor({ state: "detached" });
  assert.equal(await account.evaluate((element) => element === document.activeElement), true);
});

test("a change of page puts the focus on its heading, and Skip to content passes the sidebar", TIMEOUT, async () => {
  await session.open("/albums/kx");
  await page.getByRole("heading", { name: "Far Shore" }).waitFor();
  await page.keyboard.press("Tab");
  const skip = await focused();
  assert.equal(skip.name, "Skip to content");
  assert.equal(await page.getByRole("link", { name: "Skip to content" }).evaluate((element) => element.getBoundingClientRect().top >= 0), true, "shown once focused");
  await page.keyboard.press("Enter");
  assert.deepEqual(await focused(), { tag: "h2", role: "", name: "Far Shore", dialog: null }, "the album page's title");

  const albums = page.getByRole("navigation").getByRole("link", { name: "Albums", exact: true }).first();
  await albums.focus();
  await page.keyboard.press("Enter");
  await waitFor(async () => /^h[12]$/.test((await focused()).tag), "the focus on the new page's heading");
});

test("\"Sign out?\" is drawn above the Upload page during an upload, and Keep them takes a mouse click", TIMEOUT, async () => {
  const fake = session.fake;
  // A downloaded album, for the question to ask about.
  assert.equal((await invokeInPage(page, "offline_save_album", { albumId: "sv" })).status, 200);
  const folder = await waitFor(async () => {
    const { body } = await invokeInPage(page, "offline_list");
    const album = (Array.isArray(body) ? body : []).find((entry) => entry.albumId === "sv");
    return album?.folder && Object.keys(album.tracks ?? {}).length === 1 ? album.folder : null;
  }, "the album downloaded");

  // An upload held at its first chunk, with the page's progress showing.
  const picked = join(folders.root, "picked", "Nell - Harbor");
  mkdirSync(picked, { recursive: true });
  writeFlacFiles(picked, [1, 2, 3].map((n) => ({ file: `0${n} Song ${n}.flac`, title: `Song ${n}`, album: "Harbor", artist: "Nell", track: n })));
  await fake.control("faults", { method: "POST", body: { method: "PATCH", prefix: "/api/uploads/", actions: [{ hold: "first chunk" }] } });
  await session.open("/upload");
  await page.getByLabel("Choose a folder").setInputFiles(picked);
  await page.getByRole("heading", { name: "Ready to upload" }).waitFor();
  await page.getByRole("button", { name: "Upload 3 tracks" }).click();
  await page.locator(".nav-item").getByRole("status", { name: /^Uploading \d/ }).waitFor();

  await page.getByRole("button", { name: /ada/ }).click();
  await page.getByRole("menuitem", { name: "Sign out" }).click();
  const question = page.getByRole("dialog", { name: "Sign out?" });
  await question.waitFor();
  await shots("sign-out-over-upload");
  // A real pointer click: the browser finds the button at its place, above whatever the page draws.
  await question.getByRole("button", { name: "Keep them" }).click();
  await page.waitForURL((url) => url.pathname === "/");
  assert.ok(existsSync(folder), "the kept album is still there");
  await fake.control("release", { method: "POST", body: { name: "first chunk" } });
});
