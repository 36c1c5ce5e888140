// The playlist page in headless Chromium against the real program and the fake Kestle service (run
// under tests/shell/run_with_keyring.sh): a drag and a removal right after it, while the service
// holds the first list for a second, reach it one after the other, and the service keeps what the
// page shows, also after a reload; a song that stands twice moves and goes one row at a time; the
// details, the picture and deletion; a smart playlist holds what its preview said; with the covers
// out of reach the playlist and its songs show the placeholder cover.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { screenProblems, watchPage } from "./page_checks.mjs";
import { keptFolders } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 180_000 };
const folders = keptFolders("sonvella-playlists-e2e-");
let session;
let fake;
let program;
let page;
let watcher;
// The empty playlists' screenshots (SONVELLA_PLAYLISTS_SHOTS, else artifacts/playlists here).
const SHOTS = process.env.SONVELLA_PLAYLISTS_SHOTS || join(dirname(fileURLToPath(import.meta.url)), "artifacts", "playlists");

const song = (n) => ({ id: `ps${n}`, title: `Song ${n}`, trackNo: n, suffix: "mp3", size: 1000, duration: 120 });
const CATALOG = [
  { id: "pa", name: "Mixtape", artist: "Rue", year: 2020, hasArt: true, tracks: [1, 2, 3, 4].map(song) },
  { id: "pb", name: "Harbour", artist: "Vale", year: 2019, hasArt: true, tracks: [5, 6].map(song) },
];

const titles = () => page.locator(".sortable-row .song-title").allTextContents();

before(async () => {
  rmSync(SHOTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
  session = await startSignedIn({
    env: folders.env,
    browser: { viewport: { width: 1280, height: 800 } },
    seed: (fake) => fake.control("catalog", { method: "POST", body: { albums: CATALOG } }),
  });
  ({ fake, program, page } = session);
  watcher = watchPage(page);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

/** Checks and photographs the page at both sizes and themes; answers the problems found. */
async function photographed(name) {
  const problems = [];
  for (const size of [{ width: 1280, height: 800 }, { width: 1024, height: 700 }]) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      problems.push(...await screenProblems(page, watcher, { where: `${name} at ${size.width}x${size.height}, ${theme}` }));
      await page.screenshot({ path: join(SHOTS, `${name}-${size.width}x${size.height}-${theme}.png`) });
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: "light" });
  return problems;
}

test("with no playlists yet the library's playlists offer New playlist, whole and legible at both sizes and themes", TIMEOUT, async () => {
  await page.goto(`${program.origin}/`);
  await page.locator(".sidebar").getByRole("link", { name: "Playlists", exact: true }).click();
  await page.getByRole("heading", { name: "No playlists yet" }).waitFor();
  await page.getByText("Make one here, or use Add to playlist on any album or track.").waitFor();
  assert.equal(await page.getByRole("button", { name: /New playlist/ }).count(), 2, "in the header and in the empty list");
  assert.deepEqual(await photographed("playlists_empty"), []);
});

test("a drag and a quick removal while the first list is held reach the service in turn, and the service keeps the page's list", TIMEOUT, async () => {
  const made = await page.evaluate(async () => (await fetch("/api/playlists", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Road", trackIds: ["ps1", "ps2", "ps3", "ps4"] }),
  })).json());
  assert.equal(made.playlist?.id, "pl1", JSON.stringify(made));
  await page.goto(`${program.origin}/playlists/pl1`);
  await page.getByRole("heading", { name: "Road" }).waitFor();
  assert.deepEqual(await titles(), ["Song 1", "Song 2", "Song 3", "Song 4"]);
  // Each row's Kestle mark, as the program marked it when the playlist was read.
  const marks = page.locator(".sortable-row .place-chip");
  await marks.first().waitFor();
  assert.equal(await marks.count(), 4);
  await fake.control("reset", { method: "POST" });
  // The first list is held long enough that a loaded machine's right-click and menu still fall
  // inside it.
  const held = 4000;
  await fake.control("faults", { method: "POST", body: { method: "PUT", path: "/api/playlists/pl1/tracks", actions: [{ delayMs: held }] } });

  // Song 1 moves down one place with the keyboard, then Song 4 goes from its menu at once.
  const handle = page.locator(".sortable-row").first().getByRole("button", { name: "Drag to reorder" });
  await handle.focus();
  // The list measures its rows between key presses, as it would for a person.
  for (const key of ["Space", "ArrowDown", "Space"]) {
    await page.keyboard.press(key);
    await page.waitForTimeout(150);
  }
  const dropped = Date.now();
  await page.locator('.sortable-row .song-row[data-track="ps4"]').click({ button: "right" });
  await page.getByRole("menuitem", { name: "Remove from playlist" }).click();
  const removed = Date.now();
  assert.ok(removed - dropped < held, `the removal came ${removed - dropped} ms after the drop, while the first list was held`);
  // The page drops the row at once, but a busy machine may draw it a moment after the click.
  await page.locator('.sortable-row .song-row[data-track="ps4"]').waitFor({ state: "detached", timeout: 10_000 });
  assert.deepEqual(await titles(), ["Song 2", "Song 1", "Song 3"]);

  let puts = [];
  const end = Date.now() + 15_000;
  while (Date.now() < end) {
    puts = (await fake.control("log")).filter((entry) => entry.method === "PUT" && entry.path === "/api/playlists/pl1/tracks");
    if (puts.length === 2 && puts.every((entry) => entry.end !== undefined)) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(puts.length, 2, "one list for the drag, one for the removal");
  assert.ok(puts[1].start >= puts[0].end, `the second PUT began at ${puts[1].start}, before the first ended at ${puts[0].end}`);
  assert.deepEqual(JSON.parse(puts[1].body).trackIds, ["ps2", "ps1", "ps3"]);
  // The saved list keeps the rows' marks, without a reload.
  await page.waitForTimeout(300);
  assert.equal(await marks.count(), 3, "every row left keeps its mark");

  const kept = await page.evaluate(async () => (await (await fetch("/api/playlists/pl1")).json()).tracks.map((track) => track.id));
  assert.deepEqual(kept, ["ps2", "ps1", "ps3"]);
  await page.reload();
  await page.getByRole("heading", { name: "Road" }).waitFor();
  assert.deepEqual(await titles(), ["Song 2", "Song 1", "Song 3"]);
});

test("from the sidebar's Playlists, New playlist makes a playlist and opens it, a smart one is made from a preset and another cancelled, and a daily mix wears its made-for-you cover", TIMEOUT, async () => {
  const toPlaylists = async () => {
    await page.locator(".sidebar").getByRole("link", { name: "Playlists", exact: true }).click();
    await page.waitForURL((url) => url.pathname === "/library" && url.searchParams.get("type") === "playlists");
  };
  await page.goto(`${program.origin}/`);
  await toPlaylists();
  await page.getByRole("button", { name: /New playlist/ }).click();
  await page.getByRole("menuitem", { name: "Playlist", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "New playlist" });
  const create = dialog.getByRole("button", { name: "Create" });
  assert.equal(await create.isDisabled(), true, "no name, no playlist");
  await dialog.getByLabel("Name").fill("   ");
  assert.equal(await create.isDisabled(), true, "a blank name is no name");
  assert.equal(await dialog.getByLabel("Name").getAttribute("maxlength"), "200");
  await dialog.getByLabel("Name").fill("Night drive");
  await create.click();
  await page.getByRole("heading", { name: "Night drive" }).waitFor();
  assert.match(new URL(page.url()).pathname, /^\/playlists\/pl\d+$/);
  await page.getByText("This playlist is empty").waitFor();
  await page.getByRole("button", { name: "More for Night drive" }).click();
  assert.deepEqual(await page.getByRole("menu").getByRole("menuitem").allTextContents(), ["Edit details", "Add a picture", "Add to a player…", "Delete playlist"]);
  await page.keyboard.press("Escape");

  // A smart playlist from a preset: made, and it opens.
  await toPlaylists();
  await page.getByRole("link", { name: "Night drive" }).first().waitFor();
  await page.getByRole("button", { name: /New playlist/ }).click();
  await page.getByRole("menuitem", { name: "Smart playlist" }).click();
  await page.getByRole("heading", { name: "New smart playlist" }).waitFor();
  await page.getByRole("button", { name: /Recently added/ }).click();
  await page.getByRole("button", { name: "Create" }).click();
  await page.getByRole("heading", { name: "Recently added" }).waitFor();
  await page.getByText("Smart playlist", { exact: true }).waitFor();
  // One from scratch: what its preview counted is what the saved playlist holds, also after a reload.
  await toPlaylists();
  await page.getByRole("button", { name: /New playlist/ }).click();
  await page.getByRole("menuitem", { name: "Smart playlist" }).click();
  await page.getByRole("button", { name: /Start from scratch/ }).click();
  await page.getByLabel("Value").fill("vale");
  await page.getByLabel("Name").fill("Only Vale");
  await page.getByRole("region", { name: "Songs now" }).getByText("2 songs").waitFor();
  await page.getByRole("button", { name: "Create" }).click();
  await page.getByRole("heading", { name: "Only Vale" }).waitFor();
  await page.getByText(/^2 tracks/).waitFor();
  await page.reload();
  await page.getByText(/^2 tracks/).waitFor();
  assert.deepEqual(await page.locator(".song-title").allTextContents(), ["Song 5", "Song 6"]);
  // Another, cancelled: back on the playlists, and nothing new was sent.
  await toPlaylists();
  await page.getByRole("button", { name: /New playlist/ }).click();
  await page.getByRole("menuitem", { name: "Smart playlist" }).click();
  await page.getByRole("button", { name: /Start from scratch/ }).click();
  const before = (await fake.control("log")).filter((entry) => entry.method === "POST" && entry.path === "/api/playlists").length;
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.waitForURL((url) => url.pathname === "/library" && url.searchParams.get("type") === "playlists");
  await page.getByText("4 playlists").waitFor();
  const after = (await fake.control("log")).filter((entry) => entry.method === "POST" && entry.path === "/api/playlists").length;
  assert.equal(after, before);

  // The service's daily mix: the generated cover with its number, and only "Add to a player…" in its menu.
  await fake.control("mixes", { method: "POST", body: { mixes: [{ id: "mix1", name: "Daily Mix 2", mix: "daily", trackIds: ["ps1", "ps2", "ps3", "ps4"] }] } });
  await page.evaluate(() => fetch("/api/stars/album/none", { method: "DELETE" }));
  await page.goto(`${program.origin}/`);
  await toPlaylists();
  const mixCover = page.getByRole("img", { name: "Daily Mix 2, made for you" });
  await mixCover.waitFor();
  assert.equal(await mixCover.locator(".mix-cover-name").textContent(), "Daily Mix");
  assert.equal(await mixCover.locator(".mix-cover-number").textContent(), "2");
  assert.deepEqual(await photographed("playlists_full"), []);
  await page.getByRole("link", { name: "Daily Mix 2", exact: true }).last().click();
  await page.getByText("Made for you", { exact: true }).waitFor();
  await page.getByRole("button", { name: "More for Daily Mix 2" }).click();
  assert.deepEqual(await page.getByRole("menu").getByRole("menuitem").allTextContents(), ["Add to a player…"]);
  await page.keyboard.press("Escape");
});

test("a song that stands twice moves and goes one row at a time; Edit details, the picture and Delete playlist reach the service", TIMEOUT, async () => {
  const made = await page.evaluate(async () => (await fetch("/api/playlists", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Twice", trackIds: ["ps1", "ps2", "ps1", "ps3"] }),
  })).json());
  const id = made.playlist.id;
  const sent = async () => (await fake.control("log")).filter((entry) => entry.path === `/api/playlists/${id}/tracks` && entry.method === "PUT")
    .map((entry) => JSON.parse(entry.body).trackIds);
  await page.goto(`${program.origin}/`);
  await page.locator(".sidebar").getByRole("link", { name: "Playlists", exact: true }).click();
  await page.getByRole("link", { name: "Twice" }).first().click();
  await page.getByRole("heading", { name: "Twice" }).waitFor();
  assert.deepEqual(await titles(), ["Song 1", "Song 2", "Song 1", "Song 3"]);

  // The second Song 1 moves down a place; the first stays where it is. A screen reader hears the
  // song and its new place, not the rows' keys.
  await page.evaluate(() => {
    window.heard = [];
    new MutationObserver(() => {
      for (const region of document.querySelectorAll("[id^=DndLiveRegion]")) if (region.textContent && window.heard.at(-1) !== region.textContent) window.heard.push(region.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.locator(".sortable-row").nth(2).getByRole("button", { name: "Drag to reorder" }).focus();
  for (const key of ["Space", "ArrowDown", "Space"]) {
    await page.keyboard.press(key);
    await page.waitForTimeout(150);
  }
  await page.waitForFunction(() => [...document.querySelectorAll(".sortable-row .song-title")].map((e) => e.textContent).join() === "Song 1,Song 2,Song 3,Song 1");
  await page.waitForFunction(() => window.heard.some((text) => text.startsWith("Moved ")));
  const heard = await page.evaluate(() => window.heard);
  assert.equal(heard.at(-1), "Moved “Song 1” to position 4 of 4.", JSON.stringify(heard));
  assert.ok(heard.every((text) => !/ps\d|#|draggable|droppable/i.test(text)), JSON.stringify(heard));
  // Removing the last row takes that Song 1 only.
  await page.locator(".sortable-row").nth(3).locator(".song-row").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Remove from playlist" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".sortable-row").length === 3);
  assert.deepEqual(await titles(), ["Song 1", "Song 2", "Song 3"]);
  const end = Date.now() + 15_000;
  while ((await sent()).length < 2 && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(await sent(), [["ps1", "ps2", "ps3", "ps1"], ["ps1", "ps2", "ps3"]]);

  // Edit details: a new name and a description, then the description cleared (sent as null).
  const more = () => page.locator(".page-actions").getByRole("button", { name: /^More for / }).click();
  const menuEntries = () => page.getByRole("menu").getByRole("menuitem").allTextContents();
  await more();
  await page.getByRole("menuitem", { name: "Edit details" }).click();
  let dialog = page.getByRole("dialog", { name: "Edit details" });
  // Its fields and buttons stay inside the dialog, in a normal window and a small one.
  for (const size of [{ width: 1280, height: 800 }, { width: 700, height: 600 }]) {
    await page.setViewportSize(size);
    const edge = await dialog.boundingBox();
    for (const [what, control] of [["Name", dialog.getByLabel("Name")], ["Description", dialog.getByLabel("Description")], ["Save", dialog.getByRole("button", { name: "Save" })]]) {
      const box = await control.boundingBox();
      assert.ok(box.x + box.width <= edge.x + edge.width, `${what} ends ${box.x + box.width - edge.x - edge.width}px past the dialog at ${size.width}x${size.height}`);
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await dialog.getByLabel("Name").fill("  Twice over ");
  await dialog.getByLabel("Description").fill("For the road");
  await dialog.getByRole("button", { name: "Save" }).click();
  await page.getByRole("heading", { name: "Twice over" }).waitFor();
  await page.getByText("For the road").waitFor();
  await more();
  await page.getByRole("menuitem", { name: "Edit details" }).click();
  dialog = page.getByRole("dialog", { name: "Edit details" });
  await dialog.getByLabel("Description").fill("  ");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByText("For the road").waitFor({ state: "detached" });
  const patches = (await fake.control("log")).filter((entry) => entry.method === "PATCH" && entry.path === `/api/playlists/${id}`).map((entry) => JSON.parse(entry.body));
  assert.deepEqual(patches, [{ name: "Twice over", comment: "For the road" }, { name: "Twice over", comment: null }]);

  // The picture: added, changed (a new version), removed.
  const picture = join(SHOTS, "picture.png");
  writeFileSync(picture, Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64"));
  const cover = page.locator(".album-header img.playlist-cover");
  const pickPicture = async (entry) => {
    await more();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("menuitem", { name: entry }).click();
    await (await chooser).setFiles(picture);
    await page.getByText("Picture changed").last().waitFor();
  };
  await more();
  assert.deepEqual(await menuEntries(), ["Edit details", "Add a picture", "Add to a player…", "Delete playlist"]);
  await page.keyboard.press("Escape");
  await pickPicture("Add a picture");
  await page.waitForFunction(() => /\/picture\?size=512&v=1$/.test(document.querySelector(".album-header img.playlist-cover")?.getAttribute("src") ?? ""));
  await pickPicture("Change picture");
  await page.waitForFunction(() => /&v=2$/.test(document.querySelector(".album-header img.playlist-cover")?.getAttribute("src") ?? ""));
  await more();
  assert.deepEqual(await menuEntries(), ["Edit details", "Change picture", "Remove picture", "Add to a player…", "Delete playlist"]);
  await page.getByRole("menuitem", { name: "Remove picture" }).click();
  await page.waitForFunction(() => !/\/picture\?/.test(document.querySelector(".album-header .playlist-cover")?.getAttribute("src") ?? ""));
  assert.equal(await cover.getAttribute("src").then((src) => src?.includes("/api/art/")), true, "back to the first album's cover");

  // Delete playlist asks, then goes to the playlists; the service no longer has it.
  await more();
  await page.getByRole("menuitem", { name: "Delete playlist" }).click();
  dialog = page.getByRole("dialog", { name: "Delete this playlist?" });
  await dialog.getByText("Twice over will be removed from the web app and your Subsonic apps. Your music stays.").waitFor();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await page.getByText("Deleted Twice over").waitFor();
  await page.waitForURL((url) => url.pathname === "/library" && url.searchParams.get("type") === "playlists");
  const status = await page.evaluate(async (gone) => (await fetch(`/api/playlists/${gone}`)).status, id);
  assert.equal(status, 404);
});

test("with the service's covers out of reach a playlist and its songs show the placeholder cover, not a broken picture", TIMEOUT, async () => {
  // An album no page has shown yet, so that no cover of it is at hand; every cover asked for fails.
  await fake.control("catalog", { method: "POST", body: { albums: [...CATALOG,
    { id: "pc", name: "Lanterns", artist: "Ode", year: 2018, hasArt: true, tracks: [7, 8].map(song) }] } });
  await fake.control("faults", { method: "POST", body: { method: "GET", prefix: "/api/art/", actions: Array.from({ length: 100 }, () => ({ status: 503 })) } });
  try {
    const made = await page.evaluate(async () => (await fetch("/api/playlists", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Dark hours", trackIds: ["ps7", "ps8"] }),
    })).json());
    await page.goto(`${program.origin}/playlists/${made.playlist.id}`);
    await page.getByRole("heading", { name: "Dark hours" }).waitFor();
    await page.locator(".album-header .playlist-cover.cover-placeholder").waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => document.querySelectorAll(".song-row .song-art.cover-placeholder").length === 2, null, { timeout: 30_000 });
    const broken = await page.evaluate(() => [...document.querySelectorAll("main img")].filter((img) => img.complete && img.naturalWidth === 0).map((img) => img.getAttribute("src")));
    assert.deepEqual(broken, [], "pictures drawn broken");
    // The placeholder square stays in sight on a row under the pointer.
    await page.locator(".song-row").first().hover();
    const [square, row] = await page.locator(".song-row").first().evaluate((element) =>
      [getComputedStyle(element.querySelector(".song-art")).backgroundColor, getComputedStyle(element).backgroundColor]);
    assert.notEqual(square, row, "the placeholder takes the hovered row's colour");
  } finally {
    await fake.control("faults", { method: "DELETE" });
  }
});
