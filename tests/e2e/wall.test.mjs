// The album wall, its stage and the album menus in headless Chromium against the real program and
// the fake Kestle service (run under tests/shell/run_with_keyring.sh), with a scanned folder of ten
// FLAC songs of which the Kestle holds three and two wait in the upload queue: ten thousand albums
// keep only the view's cells in the page, few albums stand on a still shelf whose zoom follows the
// window, a 5 pixel tap opens a case and 6 pixels drag, a booklet the service keeps gathering is
// asked four times 4 seconds apart, the album menu offers the exact put-online count once the
// program's check answers, and every album menu entry leads somewhere. Picking ticks cases; on
// the stage, a scan that fails is asked again with `try=n`, a drag or a click on a piece moves the
// artwork row, which fetches full images only next to the current item, and the lyrics, radio and
// playlist panels do their work; one Escape closes the player's panel over the stage, the next the
// stage; and songs of albums without art show the placeholder cover. In a household, the wall and the song list share one remembered
// choice of whose music they show.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { accountKey, sqlite, writeFlacFiles } from "./local_library.mjs";
import { keptFolders, waitFor } from "./program.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 240_000 };
const folders = keptFolders("sonvella-wall-e2e-");
const music = join(folders.root, "music");
const library = { home: folders.root };
const SONGS = Array.from({ length: 10 }, (_, i) => ({
  file: `Tidal/${String(i + 1).padStart(2, "0")}.flac`, title: `Wave ${i + 1}`, album: "Tidal", artist: "Nell", year: "2010", track: i + 1,
}));
const song = (id, n) => ({ id: `${id}t${n}`, title: `Song ${n}`, trackNo: n, suffix: "mp3", size: 1000, duration: 180, canDownload: true });
// Five Kestle albums on the shelf; the third's artwork is still being gathered.
const SHELF = [1, 2, 3, 4, 5].map((n) => ({
  id: `sb${n}`, name: `Shelf ${n}`, artist: "Rue", year: 2000 + n, genre: "Folk", hasArt: n !== 2,
  tracks: [song(`sb${n}`, 1), song(`sb${n}`, 2)],
  ...(n === 3 ? { artwork: { scans: [], busy: true } } : {}),
  ...(n === 4 ? { artwork: { scans: [1, 2, 3].map((k) => ({ id: `p${k}`, type: "Booklet", url: `/api/art/scan-sb4-p${k}` })), edition: null } } : {}),
}));
const CELL = { width: 182, height: 164 };

let session;
let fake;
let program;
let page;

const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
// Any request to the origin that is not a GET empties the program's short-lived store of service answers.
const forgetServiceAnswers = () => page.evaluate(() => fetch("/api/stars/album/none", { method: "DELETE" }));

async function setCatalog(body, control = "catalog") {
  await fake.control(control, { method: "POST", body });
  await forgetServiceAnswers();
}

before(async () => {
  mkdirSync(music);
  writeFlacFiles(music, SONGS);
  session = await startSignedIn({
    env: { ...folders.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) },
    browser: { viewport: { width: 1280, height: 800 } },
    seed: async (peer) => {
      await peer.control("catalog", { method: "POST", body: { albums: SHELF } });
      for (const [i, { file }] of SONGS.slice(0, 3).entries()) {
        const path = join(music, file);
        await peer.control("held", { method: "POST", body: { sha256: sha256(path), size: statSync(path).size, trackId: `kt${i + 1}`, albumId: "kt" } });
      }
    },
    // Nothing leaves the program's origin.
    beforeOpen: (started) => started.browser.context.route((url) => url.origin !== started.program.origin, (route) => route.abort()),
    signIn: false,
  });
  ({ fake, program, page } = session);
  const call = async (name, args) => (await invokeInPage(page, name, args)).body;
  await waitFor(async () => (await call("library_add_folder")) === true, "the folder to be added");
  await waitFor(() => sqlite(library, "SELECT count(*) FROM tracks WHERE album_id != '' AND artist_id != ''")[0][0] === SONGS.length, "the scan", 60_000);
  await session.signIn();
  // Two songs wait in the upload queue for the user's word, so they stay queued.
  const account = accountKey(fake.base, "ada");
  for (const title of ["Wave 9", "Wave 10"]) {
    sqlite(library, "INSERT INTO outbox (account, track_id, state, convert, added_at) SELECT ?, id, 'confirm', 'original', 0 FROM tracks WHERE title = ?", [account, title]);
  }
});

after(async () => {
  await session?.stop();
  folders.remove();
});

const shelfZoom = () => page.locator(".wall-shelf").getAttribute("data-zoom");

test("five albums stand on the shelf at zoom 1.2, and at 0.72 in a window 600 pixels wide", TIMEOUT, async () => {
  await session.open("/wall?q=Shelf");
  await page.locator(".wall-shelf .wall-case").nth(4).waitFor();
  assert.equal(await page.locator(".wall-case").count(), 5);
  assert.equal(await shelfZoom(), "1.2");
  await page.setViewportSize({ width: 600, height: 800 });
  await waitFor(async () => (await shelfZoom()) === "0.72", "the narrow shelf");
  await page.setViewportSize({ width: 1280, height: 800 });
  await waitFor(async () => (await shelfZoom()) === "1.2", "the wide shelf again");
});

test("picking on the wall ticks cases instead of opening them, and opens no menu", TIMEOUT, async () => {
  await session.open("/wall?q=Shelf");
  await page.getByRole("button", { name: "Select albums to edit" }).click();
  for (const name of ["Shelf 1 · Rue", "Shelf 2 · Rue"]) await page.getByRole("button", { name }).click();
  await page.getByRole("toolbar", { name: "Picking" }).getByText("2 albums picked").waitFor();
  assert.equal(await page.getByRole("button", { name: "Shelf 1 · Rue" }).getAttribute("aria-pressed"), "true");
  assert.equal(await page.getByRole("button", { name: "Shelf 3 · Rue" }).getAttribute("aria-pressed"), "false");
  await page.getByRole("button", { name: "Shelf 1 · Rue" }).click({ button: "right" });
  assert.equal(await page.getByRole("menu").count(), 0);
  assert.equal(new URL(page.url()).pathname, "/wall");
  await page.getByRole("button", { name: "Shelf 1 · Rue" }).click();
  await page.getByRole("toolbar", { name: "Picking" }).getByText("1 album picked").waitFor();
  await page.getByRole("button", { name: "Stop picking" }).click();
  assert.equal(await page.getByRole("button", { name: "Shelf 2 · Rue" }).getAttribute("aria-pressed"), null);
});

test("the library's album header turns the wall on and off, the wall's Forward knows the history ahead, and on the wall the player bar's cover flies to the playing album and opens it", TIMEOUT, async () => {
  await session.open("/");
  const sidebarAlbums = page.locator(".sidebar").getByRole("link", { name: "Albums", exact: true });
  await sidebarAlbums.click();
  await page.waitForURL((url) => url.pathname === "/library" && url.searchParams.get("type") === "albums");
  const wallSwitch = page.getByRole("switch", { name: "Album wall" });
  assert.equal(await wallSwitch.isChecked(), false);
  await page.getByTitle("Album wall: your albums as CD cases").click();
  await page.waitForURL((url) => url.pathname === "/wall");
  await page.getByRole("heading", { name: "Album wall" }).waitFor();
  assert.equal(await wallSwitch.isChecked(), true);
  // Off again from the wall's own bar: the album grid, and the switch there reads off.
  await page.getByTitle("Album wall on. Turn it off for the grid").click();
  await page.waitForURL((url) => url.pathname === "/library" && url.searchParams.get("type") === "albums");
  await page.locator(".album-card").first().waitFor();
  assert.equal(await wallSwitch.isChecked(), false);
  // Back on the wall, its own Forward knows the grid lies ahead, also after a reload there.
  await page.goBack();
  await page.waitForURL((url) => url.pathname === "/wall");
  const forward = page.getByRole("button", { name: "Forward" });
  await waitFor(() => forward.isEnabled(), "Forward on the wall");
  await page.reload();
  await page.getByRole("heading", { name: "Album wall" }).waitFor();
  await waitFor(() => forward.isEnabled(), "Forward after a reload");
  await forward.click();
  await page.waitForURL((url) => url.pathname === "/library" && url.searchParams.get("type") === "albums");
  await page.locator(".album-card").first().waitFor();
  await page.getByTitle("Album wall: your albums as CD cases").click();
  await page.waitForURL((url) => url.pathname === "/wall");
  await page.getByPlaceholder(/^Search \d+ albums/).fill("Shelf");
  await page.waitForURL((url) => url.searchParams.get("q") === "Shelf");

  await page.getByRole("button", { name: "Shelf 5 · Rue" }).click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Play", exact: true }).click();
  // On the wall the bar's cover is a button that shows the playing album rather than a link away.
  const cover = page.getByRole("region", { name: "Player" }).getByRole("button", { name: "Go to Shelf 5" });
  await cover.waitFor();
  await cover.click();
  await page.waitForURL((url) => url.pathname === "/wall/sb5");
  await page.getByRole("button", { name: "Close (Esc)" }).waitFor();
  // Asked again with the album open: nothing moves, and the wall is not left for the album page.
  const entries = await page.evaluate(() => history.length);
  await cover.click();
  assert.equal(new URL(page.url()).pathname, "/wall/sb5");
  assert.equal(await page.evaluate(() => history.length), entries);
  await page.keyboard.press("Escape");
  await page.waitForURL((url) => url.pathname === "/wall");
  await page.evaluate(() => window.sonvellaPlayer.clear());
  await page.evaluate(() => window.sonvellaSettings.removeItem("sonvella.albums-view"));
});

test("a menu opened on a case as it lifts under the pointer and the shelf fades in stays open once the case rests, and its Play plays", TIMEOUT, async () => {
  await session.open("/wall?q=Tidal");
  await page.getByRole("button", { name: "Tidal · Nell" }).waitFor();
  // The page's animations slowed a hundredfold, so the right-click surely lands while the case lifts.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Animation.enable");
  await cdp.send("Animation.setPlaybackRate", { playbackRate: 0.01 });
  try {
    await page.getByPlaceholder(/^Search \d+ of \d+ albums/).fill("Shelf");
    const shelfCase = page.getByRole("button", { name: "Shelf 5 · Rue" });
    await shelfCase.waitFor();
    assert.ok(await page.evaluate(() => document.getAnimations().some((animation) => animation.playState === "running")), "the shelf fades in");
    await shelfCase.click({ button: "right", force: true });
    await page.getByRole("menu").waitFor();
  } finally {
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 1 });
  }
  // Once every case has come to rest, and the menu has looked at its case again, it is still there.
  await waitFor(() => page.evaluate(() => {
    const shelfCase = document.querySelector('[aria-label="Shelf 5 · Rue"]');
    return [...shelfCase.getAnimations(), ...shelfCase.closest(".shelf-item").getAnimations()].every((animation) => animation.playState === "finished");
  }), "the case at rest");
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.equal(await page.getByRole("menu").count(), 1, "the menu closed as its case grew");
  await page.getByRole("menu").getByRole("menuitem", { name: "Play", exact: true }).click();
  await page.getByRole("region", { name: "Player" }).getByRole("button", { name: "Go to Shelf 5" }).waitFor();
  await page.evaluate(() => window.sonvellaPlayer.clear());
});

test("one Escape closes the player's open panel over the stage, the next the stage, whatever the click left focused", TIMEOUT, async () => {
  await session.open("/wall/sb5");
  await page.getByRole("button", { name: "Close (Esc)" }).waitFor();
  await page.getByRole("button", { name: "Play the album" }).click();
  await page.getByRole("button", { name: "Queue", exact: true }).click();
  const queue = page.getByRole("dialog", { name: "Queue" });
  await queue.waitFor();
  // Focus on the page's body, as a web view leaves it after a click on a button.
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await page.keyboard.press("Escape");
  await queue.waitFor({ state: "detached" });
  assert.equal(new URL(page.url()).pathname, "/wall/sb5", "the stage closed with the queue on one Escape");
  await page.keyboard.press("Escape");
  await page.waitForURL((url) => url.pathname === "/wall");
  await page.evaluate(() => window.sonvellaPlayer.clear());
});

test("a song of an album without art shows the placeholder cover, not an image without a source", TIMEOUT, async () => {
  await session.open("/");
  await page.locator(".sidebar").getByRole("link", { name: "Songs", exact: true }).click();
  await page.locator(".song-row .song-art.cover-placeholder").first().waitFor();
  assert.equal(await page.locator(".song-row img:not([src])").count(), 0);
});

test("a booklet the service keeps gathering is asked 4 times, 4000 ms apart, then the stage shows no other art", TIMEOUT, async () => {
  await session.open("/wall?q=Shelf");
  await fake.control("reset", { method: "POST" });
  await page.evaluate(() => {
    performance.setResourceTimingBufferSize(2000);
    performance.clearResourceTimings();
  });
  await page.getByRole("button", { name: "Shelf 3 · Rue" }).click();
  const stage = page.getByRole("dialog", { name: "Shelf 3" });
  await stage.getByText("Finding the artwork").waitFor();
  await stage.getByText("Shut · No other art found").or(stage.getByText("Open · No other art found")).waitFor({ timeout: 40_000 });
  const reached = (await fake.control("log")).filter((entry) => entry.method === "GET" && entry.path === "/api/library/albums/sb3/artwork");
  assert.equal(reached.length, 4, "the service was asked 4 times");
  // When each ask left the page and when its answer was in, as the page timed them.
  const asks = await page.evaluate(() => performance.getEntriesByType("resource")
    .filter((entry) => new URL(entry.name).pathname === "/api/library/albums/sb3/artwork")
    .map((entry) => ({ start: entry.startTime, end: entry.responseEnd })));
  assert.equal(asks.length, 4);
  for (let i = 1; i < asks.length; i++) {
    const gap = asks[i].start - asks[i - 1].end;
    assert.ok(gap >= 3990 && gap < 10_000, `ask ${i + 1} left ${gap.toFixed(0)} ms after the answer before it`);
  }
  await page.keyboard.press("Escape");
  await stage.waitFor({ state: "detached" });
  assert.equal(new URL(page.url()).pathname, "/wall");
});

test("the stage asks a failing scan again with try=n; its artwork row steps by drag and by button, loading full images only near the current item; its lyrics, radio and playlist panels work", TIMEOUT, async () => {
  await session.open("/wall?q=Shelf");
  await fake.control("reset", { method: "POST" });
  await fake.control("faults", { method: "POST", body: { method: "GET", prefix: "/api/art/scan-sb4-p3", actions: [{ status: 503 }, { status: 503 }] } });
  await page.getByRole("button", { name: "Shelf 4 · Rue" }).click();
  const stage = page.getByRole("dialog", { name: "Shelf 4" });
  const row = stage.getByRole("group", { name: "Artwork" });
  const caption = () => stage.locator(".stage-caption").textContent();
  // How far an item's middle lies from the row's: 2 pixels or less once the row rests on it.
  const offCentre = async (piece) => {
    const [view, item] = await Promise.all([row.boundingBox(), piece.boundingBox()]);
    return Math.abs(item.x + item.width / 2 - (view.x + view.width / 2));
  };
  const restsOnCurrent = (what) => waitFor(async () => (await offCentre(row.locator(".stage-row-item.is-current"))) <= 2, `${what} in the middle of the row`);
  // Which booklet pages the page has fetched at full size (the small ones carry `size`).
  const fullPages = async () =>
    (await fake.control("log"))
      .filter((entry) => entry.path.startsWith("/api/art/scan-sb4-") && !new URLSearchParams(entry.query).has("size"))
      .map((entry) => entry.path.slice("/api/art/scan-sb4-".length))
      .sort();
  // The thumbnail of the last booklet page loads, whichever asks the two failures fall on.
  const thumb = stage.getByRole("navigation", { name: "Artwork thumbnails" }).getByRole("button", { name: "Page 3" }).locator("img");
  await waitFor(() => thumb.evaluate((image) => image.complete && image.naturalWidth > 0), "the scan after two failures", 30_000);
  // The row's piece, its thumbnail, the lid and the preloader ask for the same scan at once and may
  // share the two failures between them, so the asks go up to try=1 or try=2, never further. The
  // thumbnail itself may have had the first answer that came through, before any ask again.
  const tries = async () => [...new Set((await fake.control("log"))
    .filter((entry) => entry.path === "/api/art/scan-sb4-p3")
    .map((entry) => new URLSearchParams(entry.query).get("try")))];
  await waitFor(async () => (await tries()).includes("1"), "the scan asked again with try=1");
  const seen = JSON.stringify(await tries());
  assert.ok(["[null,\"1\"]", "[null,\"1\",\"2\"]"].includes(seen), `asked again with try=1, then try=2: ${seen}`);

  // On the case, only its neighbour (page 1) comes at full size.
  await page.locator(".album-stage[data-ready]").waitFor();
  await waitFor(async () => (await fullPages()).includes("p1"), "page 1 at full size");
  assert.deepEqual(await fullPages(), ["p1"]);
  assert.equal(await row.getByRole("button", { name: "The case", exact: true }).count(), 0, "the current item is no button");

  // Dragging the open case 60 pixels to the left brings the next piece; the click it ends in does nothing.
  const box = await stage.locator(".stage-case").boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x - 60, y, { steps: 6 });
  await page.mouse.up();
  await waitFor(async () => (await caption()) === "Page 1", "the strip on the booklet page");
  await restsOnCurrent("Page 1");
  assert.equal(await page.locator(".stage-enlarged").count(), 0);
  await waitFor(async () => (await fullPages()).includes("p2"), "page 2 at full size");
  assert.deepEqual(await fullPages(), ["p1", "p2"], "page 3 stays small two items away");

  // A piece that is not current is a button that makes it current; so is the case. Only the
  // neighbours of the current item are clicked, once the row rests, and on the part of them the row
  // shows, as a user would: a click that first scrolls a half-hidden button into view makes a
  // user's scroll, which picks the item nearest the centre itself once it rests, and may make the
  // clicked item current, taking its button away before the click lands.
  const pick = async (name, shows) => {
    const [view, button] = await Promise.all([row.boundingBox(), row.getByRole("button", { name, exact: true }).boundingBox()]);
    const [left, right] = [Math.max(view.x, button.x), Math.min(view.x + view.width, button.x + button.width)];
    assert.ok(right - left >= 8, `${name} shows in the row`);
    await page.mouse.click((left + right) / 2, button.y + button.height / 2);
    await waitFor(async () => (await caption()) === shows, `the strip on ${shows}`);
    await restsOnCurrent(shows);
  };
  await pick("Page 2", "Page 2");
  await waitFor(async () => (await fullPages()).includes("p3"), "page 3 at full size beside page 2");
  assert.equal(await row.getByRole("button", { name: "Page 2", exact: true }).count(), 0);
  await pick("Page 1", "Page 1");
  await pick("The case", "Open");
  // The case stands in the middle of the row.
  await waitFor(async () => (await offCentre(stage.locator(".stage-case"))) <= 2, "the case in the middle of the row");

  // Bigger: the small image stands in until the full one is in. The pick waits for the row to
  // rest on page 1, for the same reason as above.
  await pick("Page 1", "Page 1");
  await stage.getByRole("button", { name: "Page 1, bigger" }).click();
  await page.locator(".stage-enlarged-full.is-in").waitFor();
  await page.getByRole("button", { name: "Close Page 1" }).click();
  await page.locator(".stage-enlarged").waitFor({ state: "detached" });

  // Only one panel at a time; the lyrics wait for the album to play.
  await stage.getByRole("button", { name: "Show the lyrics" }).click();
  await stage.getByText("Play this album to see the words as they’re sung.").waitFor();
  assert.equal(await stage.getByRole("button", { name: "Hide the tracks" }).count(), 0);

  await stage.getByRole("button", { name: "Show the radio" }).click();
  const radio = stage.getByRole("complementary", { name: "Radio" });
  await radio.getByText("Shelf 4 radio").waitFor();
  await radio.getByRole("button", { name: /, then the radio$/ }).first().waitFor();
  await radio.getByRole("button", { name: "Save as playlist" }).click();
  await page.getByText("Saved to Playlists as Shelf 4 Radio").waitFor();

  await stage.getByRole("button", { name: "Add to playlist" }).click();
  const adding = stage.getByRole("complementary", { name: "Add to playlist" });
  await adding.getByRole("textbox", { name: "New playlist name" }).fill("Rue on the wall");
  await adding.getByRole("button", { name: "Create" }).click();
  await adding.waitFor({ state: "detached" });
  const made = (await fake.control("log")).find((entry) => entry.method === "POST" && entry.path === "/api/playlists" && entry.body.includes("Rue on the wall"));
  assert.deepEqual(JSON.parse(made.body).trackIds, ["sb4t1", "sb4t2"]);
  await stage.getByRole("button", { name: "Close (Esc)" }).click();
  await stage.waitFor({ state: "detached" });
});

test("the album menu offers \"Add 5 songs to Kestle\" once the check answers: 3 of 10 songs online, 2 uploading", TIMEOUT, async () => {
  await session.open("/library?type=albums&place=computer");
  await page.locator('.album-card:has-text("Tidal")').click({ button: "right" });
  const menu = page.getByRole("menu");
  await menu.getByRole("menuitem", { name: "Show in Files" }).waitFor();
  const add = menu.getByRole("menuitem", { name: "Add 5 songs to Kestle" });
  await add.waitFor({ timeout: 30_000 });
  const labels = await menu.getByRole("menuitem").allTextContents();
  assert.equal(labels[labels.indexOf("Show in Files") + 1], "Add 5 songs to Kestle");
  await add.click();
  const dialog = page.getByRole("dialog", { name: "Add Tidal to your Kestle" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
});

test("every entry of a Kestle album's menu on the wall is there and leads somewhere", TIMEOUT, async () => {
  const expected = [
    "Play", "Shuffle", "Play next", "Add to queue", "Start radio", "Add to playlist", "Add to a player…", "Add to Favorites",
    "Go to artist", "Album page", "Edit album", "Replace cover", "Delete…",
  ];
  const openMenu = async () => {
    await session.open("/wall?q=Shelf 1");
    await page.getByRole("button", { name: "Shelf 1 · Rue" }).click({ button: "right" });
    return page.getByRole("menu");
  };
  assert.deepEqual(await (await openMenu()).getByRole("menuitem").allTextContents(), expected);
  // A change sent to the origin (a star, say) counts as leading somewhere too.
  let changes = 0;
  page.on("request", (request) => request.method() !== "GET" && changes++);
  for (const label of expected) {
    const menu = await openMenu();
    const before = { url: page.url(), changes, queue: await page.evaluate(() => window.sonvellaPlayer?.get().queue.items.length ?? 0) };
    await menu.getByRole("menuitem", { name: label, exact: true }).click();
    await waitFor(async () => {
      const moved = page.url() !== before.url;
      const dialog = await page.locator('dialog[open], [role="dialog"][aria-modal="true"]').count();
      const queue = await page.evaluate(() => window.sonvellaPlayer?.get().queue.items.length ?? 0);
      const toast = await page.locator(".toast").count();
      return moved || dialog > 0 || queue !== before.queue || toast > 0 || changes > before.changes;
    }, `"${label}" to lead somewhere`, 20_000);
    assert.equal(await page.getByRole("heading", { name: /is not here/ }).count(), 0, `"${label}" led to a missing page`);
    await page.keyboard.press("Escape");
  }
  await page.evaluate(() => window.sonvellaPlayer.clear());
});

test("10,000 albums at zoom 0.4 keep only the view's cells; a 5 pixel tap opens a case, 6 pixels drag", TIMEOUT, async () => {
  await setCatalog({ albums: 10_000 }, "generate");
  await session.open("/wall");
  const surface = page.locator(".wall-surface");
  await page.locator(".wall-layer .wall-case").first().waitFor({ timeout: 60_000 });
  for (let i = 0; i < 5; i++) await page.getByRole("button", { name: "Zoom out" }).click();
  const region = await page.locator(".wall-region").boundingBox();
  const transform = await page.locator(".wall-layer").evaluate((layer) => layer.style.transform);
  assert.match(transform, /^scale\(0\.4\)/);
  // The cells a 0.4 view can touch, with the extra column and row drawn before it.
  const bound = (Math.ceil(region.width / 0.4 / CELL.width) + 2) * (Math.ceil(region.height / 0.4 / CELL.height) + 2);
  const counts = [];
  for (let i = 0; i < 3; i++) {
    counts.push(await page.locator(".wall-case").count());
    await surface.hover();
    await page.mouse.wheel(2500, 1700);
    await page.waitForTimeout(200);
  }
  for (const count of counts) assert.ok(count > bound / 2 && count <= bound, `${count} cases in the page; the view holds at most ${bound}`);

  // Back to zoom 1, a case near the middle: pressed, moved, released.
  for (let i = 0; i < 5; i++) await page.getByRole("button", { name: "Zoom in" }).click();
  const press = async (distance) => {
    const target = page.locator(".wall-layer .wall-case").nth(Math.floor((await page.locator(".wall-layer .wall-case").count()) / 2));
    const box = await target.boundingBox();
    const id = await target.getAttribute("data-album");
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + distance, y, { steps: 5 });
    await page.mouse.up();
    return id;
  };
  const tapped = await press(5);
  await page.waitForURL((url) => url.pathname === `/wall/${tapped}`);
  await page.getByRole("button", { name: "Close (Esc)" }).click();
  await page.waitForURL((url) => url.pathname === "/wall");
  await press(6);
  await page.waitForTimeout(1000);
  assert.equal(new URL(page.url()).pathname, "/wall");
  assert.equal(await page.locator(".album-stage").count(), 0);
});

test("restoring a Kestle album's own tags on the stage keeps the stage, following the album to its new id", TIMEOUT, async () => {
  await setCatalog({ albums: SHELF });
  await fake.control("releases", { method: "POST", body: {
    "mb-shelf-5": { title: "Shelf Five", artist: "Rue", year: 2005, tracks: [{ title: "One", trackNo: 1 }, { title: "Two", trackNo: 2 }] },
  } });
  const applied = await page.evaluate(async () => (await fetch("/api/library/albums/sb5/match", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ releaseMbid: "mb-shelf-5" }),
  })).status);
  assert.equal(applied, 200);
  // The service answers the restore under another id, as it does when a restore splits or joins albums.
  await fake.control("edits/rename", { method: "POST", body: { from: "sb5", to: "sb5-restored" } });
  await session.open("/wall/sb5");
  const stage = page.getByRole("dialog", { name: "Shelf Five" });
  const tracksKey = stage.getByRole("button", { name: /^(Show|Hide) the tracks$/ });
  await tracksKey.waitFor();
  if ((await tracksKey.getAttribute("aria-pressed")) !== "true") await tracksKey.click();
  await stage.getByRole("button", { name: "Restore my tags" }).click();
  await page.getByRole("dialog", { name: "Restore your tags?" }).getByRole("button", { name: "Restore", exact: true }).click();
  await page.getByText("Restored your tags for Shelf Five in your Kestle").waitFor();
  await page.waitForURL((url) => url.pathname === "/wall/sb5-restored");
});

test("in a household, the wall and the song list share one remembered Mine / Household / All choice, which their listings ask for", TIMEOUT, async () => {
  const asked = async (path) => (await fake.control("log"))
    .filter((entry) => entry.path === path).map((entry) => new URLSearchParams(entry.query ?? "").get("from"));
  // The choice is kept per user, under the signed-in user's id.
  const stored = () => page.evaluate(() => window.sonvellaSettings.entries().filter(([key]) => key.startsWith("sonvella.libraryFrom.")));
  await fake.control("household", { method: "POST", body: { household: { owner: "ada@example.com", members: [{ email: "ada@example.com", name: "Ada" }] } } });
  try {
    await session.open("/wall");
    await page.getByRole("button", { name: "Filters" }).click();
    const wallChoice = page.getByRole("combobox", { name: "Show albums" });
    assert.deepEqual(await wallChoice.locator("option").allTextContents(), ["Mine", "Household", "All"]);
    assert.equal(await wallChoice.inputValue(), "all");
    await fake.control("reset", { method: "POST" });
    await wallChoice.selectOption("mine");
    await waitFor(async () => (await asked("/api/library/albums")).includes("mine"), "the wall's albums from=mine");
    assert.deepEqual((await stored()).map(([, value]) => value), ["mine"]);

    await session.open("/library?type=songs");
    const listChoice = page.getByRole("combobox", { name: "Show songs" });
    await waitFor(async () => (await listChoice.count()) === 1 && (await listChoice.inputValue()) === "mine", "the song list to open with Mine");
    await waitFor(async () => (await asked("/api/library/tracks")).includes("mine"), "the songs from=mine");
    await listChoice.selectOption("household");
    await waitFor(async () => (await asked("/api/library/tracks")).includes("household"), "the songs from=household");
  } finally {
    for (const [key] of await stored()) await page.evaluate((name) => window.sonvellaSettings.removeItem(name), key);
    await fake.control("household", { method: "POST", body: { household: null } });
  }
});
