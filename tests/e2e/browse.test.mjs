// The library screens in headless Chromium against the real program, the fake Kestle service and
// a scanned folder (run under tests/shell/run_with_keyring.sh): home for a new user, the library
// page's chips, address, genres, songs drawn in view only and "Add a folder", the album, artist and search
// pages, the download folder, toasts, menu focus on the album page and in a context menu drawn
// again, markup shown as text, and a 50,000-album grid that keeps only the rows near the window.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { linkTrack, accountKey, sqlite, writeFlacFiles } from "./local_library.mjs";
import { keptFolders } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 180_000 };
const folders = keptFolders("sonvella-browse-e2e-");
const music = join(folders.root, "music");
// What the library helpers need to find library.db under the kept data folder.
const library = { home: folders.root };
let session;
let fake;
let program;
let page;
const browserRequests = [];

// On this computer: "Harbor Lights" (its songs also online as "kh"), "Quiet Room" on two discs
// (only here), and "Echoes" with seven songs holding the word "Echo".
const SONGS = [
  { file: "harbor/01.flac", title: "Pier", album: "Harbor Lights", artist: "Nell", track: 1, genre: "Folk" },
  { file: "harbor/02.flac", title: "Tide", album: "Harbor Lights", artist: "Nell", track: 2, genre: "Folk" },
  { file: "quiet/1-01.flac", title: "Hush", album: "Quiet Room", artist: "Nell", track: 1, disc: 1, genre: "Folk" },
  { file: "quiet/2-01.flac", title: "Still", album: "Quiet Room", artist: "Nell", track: 1, disc: 2, genre: "Folk" },
];

const BO = { id: "usr-bo", name: "Bo" };
const longPlayer = Array.from({ length: 260 }, (_, i) => ({
  id: `lp${i + 1}`, title: `Groove ${String(i + 1).padStart(3, "0")}`, trackNo: i + 1, suffix: "mp3", size: 1000, duration: 60, canDownload: true,
}));
const CATALOG = [
  { id: "kh", name: "Harbor Lights", artist: "Nell", artistId: "ar-nell", year: 2019, genre: "Folk", hasArt: true,
    tracks: [{ id: "kh1", title: "Pier", trackNo: 1, suffix: "flac", size: 1000, duration: 60 }, { id: "kh2", title: "Tide", trackNo: 2, suffix: "flac", size: 1000, duration: 60 }] },
  { id: "ks", name: "Saved Songs", artist: "Pax", artistId: "ar-pax", year: 2001, genre: "Jazz", hasArt: true,
    tracks: [{ id: "ks1", title: "Blue", trackNo: 1, suffix: "mp3", size: 1000, duration: 60, canDownload: true }] },
  { id: "kp", name: "Second Set", artist: "Pax", artistId: "ar-pax", year: 2003, genre: "Jazz", hasArt: true,
    tracks: [{ id: "kp1", title: "Green", trackNo: 1, suffix: "mp3", size: 1000, duration: 60 }] },
  { id: "kb", name: "Shared Shelf", artist: "Bo Trio", artistId: "ar-bo", owner: BO, year: 2011, genre: "Jazz", hasArt: true,
    tracks: [{ id: "kb1", title: "Lent", trackNo: 1, suffix: "mp3", size: 1000, duration: 60, canDownload: false }] },
  { id: "ke", name: "<i>Echoes</i>", artist: "Mox", artistId: "ar-mox", year: 2020, genre: "Pop", hasArt: true,
    tracks: Array.from({ length: 7 }, (_, i) => ({ id: `ke${i + 1}`, title: `Echo ${i + 1}`, trackNo: i + 1, suffix: "mp3", size: 1000, duration: 60 })) },
  { id: "klp", name: "Long Player", artist: "Mox", artistId: "ar-mox", year: 2021, genre: "Pop", hasArt: true, tracks: longPlayer },
];

async function waitFor(check, what, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (at ${page?.url()})`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const signIn = (login, password) => session.signIn({ login, password });
const signOut = () => session.signOut();

const serviceLog = async (path) => (await fake.control("log")).filter((entry) => entry.path === path || path.test?.(entry.path));
const seenByBrowser = (test) => browserRequests.filter((url) => test(new URL(url)));

async function open(path) {
  await page.goto(`${program.origin}${path}`);
}

before(async () => {
  mkdirSync(music);
  writeFlacFiles(music, SONGS);
  session = await startSignedIn({
    env: { ...folders.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) },
    browser: { viewport: { width: 1280, height: 900 } },
    seed: async (fake) => {
      await fake.control("users", { method: "POST", body: { email: "cy@example.com", username: "cy_2", password: "pw-cy", kestle: true } });
      await fake.control("catalog", { method: "POST", body: { albums: [] } });
    },
    beforeOpen: ({ page }) => page.on("request", (request) => browserRequests.push(request.url())),
  });
  ({ fake, program, page } = session);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

test("a new user sees Get started and the short empty line, and closing it hides it for that user only", TIMEOUT, async () => {
  await fake.control("samples", { method: "POST", body: { songs: 3, bytes: 12 * 1024 * 1024 } });
  await open("/");
  await page.getByRole("heading", { name: "Get started" }).waitFor();
  await page.getByText("Or find something new, with where to buy it.").waitFor();
  // The sample songs: a link beside Get started; adding them refreshes the library's figures.
  const statsAsked = () => seenByBrowser((url) => url.pathname === "/api/library/stats").length;
  const samplesLink = page.getByRole("button", { name: "add sample songs", exact: true });
  assert.equal(await samplesLink.getAttribute("title"), "3 songs, 12 MB of your space");
  const statsBefore = statsAsked();
  await samplesLink.click();
  await page.getByRole("status").filter({ hasText: "Added 3 sample songs. Delete them any time." }).waitFor();
  await waitFor(() => statsAsked() > statsBefore, "the library's figures asked again");
  assert.equal(await page.getByRole("heading", { name: "Your library is empty" }).count(), 0);
  assert.equal(await page.getByRole("heading", { name: "Recently played" }).count(), 0);
  assert.equal(await page.getByRole("link", { name: /listened/ }).count(), 0);
  await page.getByRole("button", { name: "Hide Get started" }).click();
  await page.getByRole("heading", { name: "Your library is empty" }).waitFor();
  // Without Get started they are a button, which says when they are there already or don't fit.
  const samplesButton = page.getByRole("button", { name: "Add sample songs", exact: true });
  await samplesButton.click();
  await page.getByRole("status").filter({ hasText: "You have the sample songs already." }).waitFor();
  await fake.control("samples", { method: "POST", body: { songs: 3, bytes: 12 * 1024 * 1024, overQuota: 2 } });
  await samplesButton.click();
  await page.getByRole("alert").filter({ hasText: "The sample songs don’t fit in your space." }).waitFor();
  await page.reload();
  await page.getByRole("heading", { name: "Your library is empty" }).waitFor();
  assert.equal(await page.getByRole("heading", { name: "Get started" }).count(), 0);

  await signOut();
  await signIn("cy_2", "pw-cy");
  await open("/");
  await page.getByRole("heading", { name: "Hi Cy" }).waitFor();
  await page.getByRole("heading", { name: "Get started" }).waitFor();
  await signOut();
  await signIn("ada", "correct horse");

  // "Find more music" shows beside the first few albums and goes at the eighth.
  const forgetServiceAnswers = () => page.evaluate(() => fetch("/api/stars/album/none", { method: "DELETE" }));
  for (const [albums, shown] of [[7, 1], [8, 0]]) {
    await fake.control("generate", { method: "POST", body: { albums } });
    await forgetServiceAnswers();
    await open("/");
    await page.getByRole("heading", { name: "Recently added" }).waitFor();
    assert.equal(await page.getByRole("heading", { name: "Find more music" }).count(), shown, `with ${albums} albums`);
  }
  await fake.control("catalog", { method: "POST", body: { albums: [] } });
  await forgetServiceAnswers();
});

test("an empty computer listing's Add a folder fills the grid", TIMEOUT, async () => {
  await open("/library?type=albums&place=computer");
  await page.getByRole("heading", { name: "No albums on this computer yet" }).waitFor();
  await page.getByRole("button", { name: "Add a folder" }).click();
  // The scan runs in the background; its "library-changed" refreshes the listing.
  await page.locator('.album-card[data-album] >> text="Quiet Room"').waitFor({ timeout: 60_000 });
  await page.locator('.album-card >> text="Harbor Lights"').waitFor({ timeout: 60_000 });
  await waitFor(() => sqlite(library, "SELECT count(*) FROM tracks WHERE album_id != ''")[0][0] === SONGS.length, "the scan");

  // From here on the Kestle holds the catalog, and the local Harbor Lights is linked to "kh".
  await fake.control("catalog", { method: "POST", body: { albums: CATALOG } });
  const account = accountKey(fake.base, "ada");
  linkTrack(library, account, { title: "Pier", online: "kh1", album: "kh" });
  linkTrack(library, account, { title: "Tide", online: "kh2", album: "kh" });
});

test("albums carry computer, Kestle and both chips; sort and place round-trip through the address and Back", TIMEOUT, async () => {
  // The service's answers are kept 15 s; a change empties them.
  await page.evaluate(() => fetch("/api/stars/album/kp", { method: "DELETE" }));
  await open("/library?type=albums&sort=name");
  const chipOf = async (name) => {
    const card = page.locator(".album-card", { has: page.getByRole("link", { name, exact: true }) }).first();
    await card.waitFor();
    return card.locator("[data-place]").getAttribute("data-place");
  };
  assert.equal(await chipOf("Quiet Room"), "computer");
  assert.equal(await chipOf("Saved Songs"), "kestle");
  assert.equal(await chipOf("Harbor Lights"), "both");
  // A right click opens the album's menu at the pointer; Escape closes it.
  await page.locator(".album-card", { has: page.getByRole("link", { name: "Saved Songs", exact: true }) }).first().click({ button: "right" });
  const menu = page.getByRole("menu", { name: "More for Saved Songs" });
  await menu.getByRole("menuitem", { name: "Start radio" }).waitFor();
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  // Markup in a title is text.
  await page.getByRole("link", { name: "<i>Echoes</i>", exact: true }).first().waitFor();
  assert.equal(await page.locator(".album-card i").count(), 0);
  // So is markup in a playlist's comment.
  await fake.control("mixes", { method: "POST", body: { mixes: [{ id: "mx-daily", name: "Daily Mix 1", mix: "daily", comment: "<b>Nell</b>, Pax and more", trackIds: ["kh1"] }] } });
  await open("/library?type=playlists");
  await page.locator(".playlist-card").getByText("<b>Nell</b>, Pax and more").waitFor();
  assert.equal(await page.locator(".playlist-card b").count(), 0);
  await open("/library?type=albums&sort=name");

  await page.getByRole("combobox", { name: "Sort by" }).selectOption("year");
  await waitFor(() => page.url().endsWith("/library?type=albums&sort=year"), "the sort in the address");
  await page.getByRole("combobox", { name: "Where the albums are" }).selectOption("computer");
  await waitFor(() => page.url().endsWith("/library?type=albums&sort=year&place=computer"), "the place in the address");
  await page.locator(".sidebar").getByRole("link", { name: "Songs", exact: true }).click();
  await waitFor(() => new URL(page.url()).searchParams.get("type") === "songs", "the songs");
  await page.goBack();
  await waitFor(() => page.url().endsWith("/library?type=albums&sort=year&place=computer"), "back on the albums");
  assert.equal(await page.getByRole("combobox", { name: "Sort by" }).inputValue(), "year");
  assert.equal(await page.getByRole("combobox", { name: "Where the albums are" }).inputValue(), "computer");
  // Only what is on this computer.
  await page.locator('.album-card >> text="Quiet Room"').waitFor();
  assert.equal(await page.locator('.album-card >> text="Saved Songs"').count(), 0);
});

test("a genre missing from the list stays selected, one in another letter case is the listed one, End reaches the last of the songs with only the rows in view drawn, and another order keeps the rows while it loads", TIMEOUT, async () => {
  await open("/library?type=albums&genre=Zydeco");
  const genre = page.getByRole("combobox", { name: "Genre" });
  await genre.waitFor();
  assert.equal(await genre.inputValue(), "Zydeco");
  await page.getByRole("heading", { name: "No albums in Zydeco" }).waitFor();

  // The listing matches "jazz" to the Jazz albums, and the select says so instead of "All genres".
  await open("/library?type=albums&genre=jazz");
  await page.locator('.album-card >> text="Second Set"').waitFor();
  await waitFor(async () => (await genre.inputValue()) === "Jazz", "the listed Jazz chosen");
  const jazzOptions = (await genre.locator("option").allTextContents()).filter((text) => /jazz/i.test(text));
  assert.equal(jazzOptions.length, 1, `one Jazz option: ${jazzOptions}`);
  assert.match(jazzOptions[0], /^Jazz \(\d+\)$/);

  await open("/library?type=songs&sort=name");
  const count = page.getByText(/^2\d\d songs$/);
  await count.waitFor();
  const total = Number((await count.textContent()).split(" ")[0]);
  const rows = () => page.locator(".song-row[data-track]").count();
  await page.locator(".song-row[data-track]").first().waitFor();
  // The bar that stays at the top gets its line only once the page has scrolled past the header.
  const barLine = () => page.locator(".library-bar").evaluate((bar) => getComputedStyle(bar).borderBottomColor);
  assert.equal(await barLine(), "rgba(0, 0, 0, 0)");
  // (Scrolled again while waiting: the router may still restore the page's first position.)
  await waitFor(async () => {
    await page.evaluate(() => window.scrollTo(0, 800));
    return (await barLine()) !== "rgba(0, 0, 0, 0)";
  }, "the line under the bar");

  // Only the rows near the window exist, and End reaches the last song, on the second page of the
  // listing, where a double click plays it.
  assert.ok((await rows()) < 100, `${await rows()} rows drawn of ${total}`);
  await page.locator(".song-row[data-track]").first().hover();
  await page.keyboard.press("End");
  const last = page.locator(".song-row[data-track]", { has: page.locator(".song-number-text", { hasText: new RegExp(`^${total}$`) }) });
  await last.waitFor();
  assert.ok((await rows()) < 100, `${await rows()} rows drawn of ${total} at the end`);
  const lastId = await last.getAttribute("data-track");
  await last.dblclick();
  await waitFor(() => page.evaluate((id) => {
    const { queue } = window.sonvellaPlayer.get();
    return queue.items[queue.index]?.track.id === id;
  }, lastId), "the last song playing");
  await page.evaluate(() => window.sonvellaPlayer.pause());

  // Another order keeps the songs on screen while it loads, as a text filter does.
  await fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/library/tracks", actions: [{ delayMs: 3000 }] } });
  await page.getByRole("combobox", { name: "Sort by" }).selectOption("artist");
  await waitFor(() => new URL(page.url()).searchParams.get("sort") === "artist", "the order in the address");
  assert.ok((await rows()) > 0, "the rows stay while the next order loads");
  await fake.control("faults", { method: "DELETE" });
});

test("the album page offers what fits where the album lives and who owns it", TIMEOUT, async () => {
  const localId = (album) => sqlite(library, "SELECT album_id FROM tracks WHERE album = ? LIMIT 1", [album])[0][0];
  const menuItems = async () => {
    await page.getByRole("button", { name: /^More for / }).first().click();
    const items = await page.getByRole("menuitem").allTextContents();
    await page.keyboard.press("Escape");
    return items;
  };

  // Only here: Show in Files, but no radio and no playlist.
  await open(`/albums/${localId("Quiet Room")}?find=1`);
  await page.getByRole("heading", { name: "Quiet Room" }).waitFor();
  // ?find=1 opens Find info over the page; closing it takes the parameter away.
  await page.getByRole("dialog", { name: "Find info" }).waitFor();
  await page.keyboard.press("Escape");
  await page.waitForURL((url) => !url.searchParams.has("find"));
  let items = await menuItems();
  assert.ok(items.includes("Show in Files"), items.join());
  assert.ok(!items.includes("Start radio") && !items.includes("Add to playlist"), items.join());
  // Two discs.
  await page.getByRole("heading", { name: "Disc 1" }).waitFor();
  await page.getByRole("heading", { name: "Disc 2" }).waitFor();

  // In both places: all three, and its radio plays, asked of the service under the Kestle id.
  const harbor = localId("Harbor Lights");
  await open(`/albums/${harbor}`);
  await page.getByRole("heading", { name: "Harbor Lights" }).waitFor();
  items = await menuItems();
  for (const entry of ["Show in Files", "Start radio", "Add to playlist"]) assert.ok(items.includes(entry), items.join());
  await page.getByRole("button", { name: "More for Harbor Lights" }).click();
  await page.getByRole("menuitem", { name: "Add to playlist" }).click();
  await page.getByRole("dialog").getByText("Adding Harbor Lights (2 tracks).").waitFor();
  await page.getByRole("button", { name: "Cancel" }).click();
  await fake.control("reset", { method: "POST" });
  await page.getByRole("button", { name: "More for Harbor Lights" }).click();
  await page.getByRole("menuitem", { name: "Start radio" }).click();
  await waitFor(() => new URL(page.url()).pathname === `/radio/album/${harbor}`, "the radio page");
  const radio = await waitFor(async () => (await serviceLog("/api/radio"))[0], "the radio request");
  assert.equal(new URLSearchParams(radio.query).get("album"), "kh");
  const queue = await page.evaluate(() => window.sonvellaPlayer.get().queue);
  assert.equal(queue.source.id, `album:${harbor}`);
  assert.ok(queue.items.length > 0);
  await page.evaluate(() => window.sonvellaPlayer.clear());

  // A household member's album: "From Bo", no edit entries, and find=1 opens nothing.
  await open("/albums/kb?find=1");
  await page.getByRole("heading", { name: "Shared Shelf" }).waitFor();
  // Its cover: a 256 px copy while the 512 px one loads.
  const coverSizes = () => seenByBrowser((url) => url.pathname === "/api/art/kb").map((url) => new URL(url).searchParams.get("size"));
  await waitFor(() => coverSizes().includes("256") && coverSizes().includes("512"), "the small and the large cover");
  await page.getByText("From Bo").first().waitFor();
  items = await menuItems();
  for (const entry of ["Edit album", "Find info", "Replace cover", "Delete…"]) assert.ok(!items.includes(entry), items.join());
  assert.equal(await page.getByRole("dialog").count(), 0);

  // A favourite the service refuses: its text shows, the heart goes back, and the album is asked again.
  await fake.control("faults", { method: "POST", body: { method: "PUT", path: "/api/stars/album/ks", actions: [{ status: 500, body: JSON.stringify({ error: "Favorites are resting" }) }] } });
  await open("/albums/ks");
  const heart = page.getByRole("button", { name: /^(Add Saved Songs to|Remove Saved Songs from) favorites$/ });
  await heart.waitFor();
  assert.equal(await heart.getAttribute("aria-pressed"), "false");
  const albumAsked = () => seenByBrowser((url) => url.pathname === "/api/library/albums/ks").length;
  const askedBefore = albumAsked();
  await heart.click();
  await page.getByRole("alert").filter({ hasText: "Favorites are resting" }).waitFor();
  await waitFor(async () => (await heart.getAttribute("aria-pressed")) === "false", "the heart to go back");
  await waitFor(() => albumAsked() > askedBefore, "the album asked again");
  assert.deepEqual((await serviceLog("/api/stars/album/ks")).map((entry) => entry.method), ["PUT"]);
});

test("a local song's heart stays a favourite across a reload, lists it under Favorites, and a second click takes it out", TIMEOUT, async () => {
  const album = sqlite(library, "SELECT album_id FROM tracks WHERE title = 'Hush'")[0][0];
  const heart = () => page.getByRole("button", { name: /^(Add Hush to|Remove Hush from) favorites$/ });
  const pressed = async (value, what) => {
    await heart().first().waitFor();
    await waitFor(async () => (await heart().first().getAttribute("aria-pressed")) === String(value), what);
  };
  const favoriteSongs = async () => {
    await open("/favorites");
    await page.getByRole("button", { name: "Favorites", pressed: true }).first().waitFor();
    // Settled once the listing has answered: either its rows or its empty state.
    await waitFor(async () => (await page.getByRole("button", { name: /favorites$/ }).count()) > 0 ||
      (await page.getByText("No favorite songs").count()) > 0, "the favorite songs");
    return page.getByRole("button", { name: "Remove Hush from favorites" }).count();
  };

  await open(`/albums/${album}`);
  await page.getByRole("heading", { name: "Quiet Room" }).waitFor();
  await pressed(false, "Hush not a favourite at first");
  await heart().first().click();
  await pressed(true, "Hush a favourite");
  await page.reload();
  await page.getByRole("heading", { name: "Quiet Room" }).waitFor();
  await pressed(true, "Hush still a favourite after a reload");
  assert.equal(await favoriteSongs(), 1);

  await open(`/albums/${album}`);
  await pressed(true, "Hush a favourite on its album page");
  await heart().first().click();
  await pressed(false, "Hush taken out of favourites");
  await page.reload();
  await pressed(false, "Hush still out after a reload");
  assert.equal(await favoriteSongs(), 0);
  assert.deepEqual(sqlite(library, "SELECT count(*) FROM stars"), [[0]]);
});

test("the artist page: all parts off asks no info, and Play with a failing album plays nothing", TIMEOUT, async () => {
  const paxMbid = "0d2f5c1e-1111-4a2b-9c3d-000000000001";
  const release = (mbid, title, type, releaseDate, more = {}) => ({ mbid: `0d2f5c1e-2222-4a2b-9c3d-00000000000${mbid}`, title, artist: "Pax", artistMbid: paxMbid, type, releaseDate, ...more });
  await fake.control("discover", { method: "POST", body: {
    artists: [{ mbid: paxMbid, name: "Pax" }],
    albums: [
      release(1, "Early Set", "Album", "2001-03-01"),
      release(2, "Late Set", "Album", "2022-09-09"),
      release(3, "Short Set", "EP", "2015-01-01"),
      release(4, "Live Set", "Album", "2019-01-01", { secondaryTypes: ["Live"] }),
      release(5, "One Song", "Single", "2020-01-01"),
      release(6, "Saved Songs", "Album", "2001-05-05", { inLibrary: { id: "ks" } }),
    ],
    videos: { "PL-pax": [{ id: "vpax1", title: "Live at the Set", thumbUrl: `/api/discover/cover/${release(1).mbid}?size=250` }] },
  } });
  await fake.control("artist-info", { method: "POST", body: { "ar-pax": { status: "ready", musicBrainzId: paxMbid, bio: "<b>Loud</b> & <script>proud</script>", bioSource: "Wikipedia", bioUrl: "javascript:alert(1)", links: [{ type: "official", url: "https://pax.example/" }, { type: "bandcamp", url: "javascript:x" }], similar: [{ name: "Pax Quartet", relation: "member of" }], videos: { playlistId: "PL-pax", channelUrl: "https://youtube.example/@pax" } } } });
  await open("/artists/ar-pax");
  await page.getByRole("heading", { name: "Pax", exact: true }).waitFor();
  // A video shows its picture and title, drawn as the page's own rather than a boxed browser button.
  const video = page.getByRole("region", { name: "Videos" }).getByRole("button", { name: "Live at the Set" });
  await video.locator("img.video-thumb").waitFor();
  assert.equal(await video.evaluate((element) => getComputedStyle(element).borderTopStyle), "none");
  {
    // A related artist: their name beside the picture, and how they are related (capitalised) under it.
    const related = page.getByRole("region", { name: "Related artists" }).getByRole("listitem");
    const [picture, name, relation] = await Promise.all([
      related.locator(".artist-picture"), related.getByText("Pax Quartet", { exact: true }), related.getByText("Member of", { exact: true }),
    ].map((part) => part.boundingBox()));
    assert.ok(name.x >= picture.x + picture.width, "the name is beside the picture");
    assert.ok(relation.y >= name.y + name.height && Math.abs(relation.x - name.x) < 1, `the relation is under the name: ${JSON.stringify({ name, relation })}`);
  }
  // Their albums and EPs the library lacks, newest first, under a heading per kind.
  const more = page.getByRole("region", { name: "More from Pax" });
  await more.getByRole("heading", { name: "EPs" }).waitFor();
  assert.deepEqual(await more.locator(".card-title").allTextContents(), ["Late Set", "Early Set", "Short Set"]);
  assert.equal(await more.getByRole("link", { name: "Everything in Discover" }).getAttribute("href"), `/discover/artist/${paxMbid}`);
  await page.getByText("<b>Loud</b> & <script>proud</script>").waitFor();
  assert.equal(await page.getByRole("link", { name: "From Wikipedia" }).count(), 0, "a javascript: bio link is left out");
  assert.equal(await page.getByRole("link", { name: "Website" }).getAttribute("href"), "https://pax.example/");
  assert.equal(await page.getByRole("link", { name: "Bandcamp" }).count(), 0);

  await page.evaluate(() =>
    Promise.all(["info", "videos", "more", "related"].map((part) => window.sonvellaSettings.setItem(`sonvella.artistPage.${part}`, "off"))),
  );
  await fake.control("reset", { method: "POST" });
  await page.reload();
  await page.getByRole("heading", { name: "Pax", exact: true }).waitFor();
  await page.getByRole("heading", { name: "Albums" }).waitFor();
  assert.equal((await serviceLog(/\/info$/)).length, 0);
  // Without their photo the picture is the cover of their first album that has one, round.
  const picture = page.locator(".artist-header img.artist-picture.is-large").last();
  await picture.waitFor({ state: "attached" });
  assert.match(await picture.getAttribute("src"), /^\/api\/art\/ks\?size=512&/);
  assert.equal(await picture.evaluate((element) => getComputedStyle(element).borderRadius), "50%");

  await fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/library/albums/kp", actions: Array(20).fill({ status: 500, body: JSON.stringify({ error: "The album shelf fell over" }) }) } });
  await page.getByRole("main").getByRole("button", { name: "Play", exact: true }).click();
  await page.getByText("The album shelf fell over").waitFor();
  // Clearing the queue after the radio above keeps the track then playing, which the radio may have
  // taken from any album, and keeping on playing may add more: what Play would have queued is the
  // artist's own list, which nothing of the queue may be.
  const queue = await page.evaluate(() => window.sonvellaPlayer.get().queue);
  assert.notEqual(queue.source?.type, "artist", `nothing of Pax plays: ${queue.items.map((item) => item.track.albumId)}`);
  await fake.control("faults", { method: "DELETE" });
});

test("an artist here whose only Kestle album is linked: its page through the local id offers Radio, players and the artist's information", TIMEOUT, async () => {
  await fake.control("artist-info", { method: "POST", body: { "ar-nell": { status: "ready", bio: "Nell sings of harbours.", bioSource: "Wikipedia", links: [], similar: [] } } });
  // Reached as a user would: Artists, on this computer, Nell; with the artist info shown again.
  await open("/library?type=artists&place=computer");
  await page.evaluate(() => window.sonvellaSettings.removeItem("sonvella.artistPage.info"));
  await page.locator("main").getByRole("link", { name: "Nell" }).first().click();
  await page.waitForURL((url) => /^\/artists\/loc.[0-9a-f]{24}$/.test(url.pathname));
  await page.getByRole("heading", { name: "Nell", exact: true }).waitFor();
  await page.getByText("Nell sings of harbours.").waitFor();
  const radio = page.getByRole("main").getByRole("button", { name: "Radio", exact: true });
  await radio.waitFor();
  assert.equal(await radio.isEnabled(), true);
  await page.getByRole("button", { name: "More for Nell" }).click();
  assert.equal(await page.getByRole("menuitem", { name: "Add to a player…" }).isEnabled(), true);
  await page.keyboard.press("Escape");
  assert.ok((await serviceLog("/api/library/artists/ar-nell/info")).length > 0, "the information was asked by the Kestle's artist id");
});

test("long names: a one-word title breaks on its page and ends in an ellipsis on its card, an album count stays on one line, and a small wall has one Back", TIMEOUT, async () => {
  const word = "Supercalifragilisticexpialidociouslyextraordinarilylongwordthatneverends".repeat(2);
  const long = { id: "klong", name: word, artist: "Quill", artistId: "ar-quill", year: 2022, genre: "Pop", hasArt: true,
    tracks: [{ id: "kl1", title: "Short", trackNo: 1, suffix: "mp3", size: 1000, duration: 60 }] };
  await fake.control("catalog", { method: "POST", body: { albums: [...CATALOG, long] } });
  await page.evaluate(() => fetch("/api/stars/album/none", { method: "DELETE" }));
  const shots = join(dirname(fileURLToPath(import.meta.url)), "artifacts", "browse");
  mkdirSync(shots, { recursive: true });
  const sideways = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  for (const size of [{ width: 1280, height: 800 }, { width: 700, height: 600 }]) {
    await page.setViewportSize(size);
    await open("/albums/klong");
    await page.getByRole("heading", { name: word }).waitFor();
    assert.equal(await sideways(), 0, `the album page at ${size.width} px doesn't scroll sideways`);
    await page.screenshot({ path: join(shots, `long-album-${size.width}.png`) });

    await open("/library?type=albums&sort=name");
    const name = page.locator(".album-card").filter({ has: page.locator(`a[href="/albums/klong"]`) }).locator(".album-card-name");
    await name.waitFor();
    // The word breaks into the clamped lines, so nothing is cut off to the side.
    assert.ok(await name.evaluate((element) => element.scrollWidth <= element.clientWidth + 1), "the card's title fits its width");
    await page.screenshot({ path: join(shots, `long-card-${size.width}.png`) });

    await open("/library?type=artists");
    const count = page.locator(".artist-row").filter({ hasText: "Quill" }).locator(".artist-row-count");
    await count.waitFor();
    assert.ok(await count.evaluate((element) => element.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(element).fontSize)), "1 album on one line");
    await page.screenshot({ path: join(shots, `artists-${size.width}.png`) });
  }
  await open("/wall");
  await page.getByRole("heading", { name: "Album wall" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Back", exact: true }).count(), 1, "one Back on a small wall");
  await page.screenshot({ path: join(shots, "wall-700.png") });
  await page.setViewportSize({ width: 1280, height: 900 });
  await fake.control("catalog", { method: "POST", body: { albums: CATALOG } });
  await page.evaluate(() => fetch("/api/stars/album/none", { method: "DELETE" }));
});

test("reached from the sidebar and menus: Find info, Convert… with its zip, downloads, and Add to a player only on own music", TIMEOUT, async () => {
  const sidebar = page.getByRole("complementary", { name: "Navigation" });
  const card = (name) => page.locator(".album-card", { has: page.getByRole("link", { name, exact: true }) }).first();
  const contextMenu = async (name) => {
    await card(name).click({ button: "right" });
    const items = await page.getByRole("menuitem").allTextContents();
    await page.keyboard.press("Escape");
    return items;
  };
  await open("/");
  await sidebar.getByRole("link", { name: "Albums" }).click();
  await card("Saved Songs").waitFor();
  // A household member's album can't go on the user's players; their own can.
  assert.ok(!(await contextMenu("Shared Shelf")).includes("Add to a player…"));
  assert.ok((await contextMenu("Saved Songs")).includes("Add to a player…"));

  await card("Saved Songs").getByRole("link", { name: "Saved Songs" }).last().click();
  await page.getByRole("heading", { name: "Saved Songs" }).waitFor();
  const more = page.getByRole("button", { name: "More for Saved Songs" });
  await more.click();
  const items = await page.getByRole("menuitem").allTextContents();
  assert.deepEqual(items.slice(items.indexOf("Add to playlist")), ["Add to playlist", "Add to a player…", "Convert…", "Edit album", "Find info", "Replace cover", "Delete…"]);
  await page.getByRole("menuitem", { name: "Add to a player…" }).click();
  await page.getByRole("dialog", { name: "Add to a player" }).getByText("Add your player on").waitFor();
  await page.getByRole("button", { name: "Done" }).click();

  await more.click();
  await page.getByRole("menuitem", { name: "Find info" }).click();
  await page.getByRole("dialog", { name: "Find info" }).waitFor();
  assert.equal(new URL(page.url()).searchParams.get("find"), "1");
  await page.keyboard.press("Escape");
  await page.waitForURL((url) => !url.searchParams.has("find"));

  // A song's original: taken at once, then said saved with its name.
  await page.getByRole("button", { name: "More for Blue" }).click();
  await page.getByRole("menuitem", { name: "Download original" }).click();
  await page.getByRole("status").getByText("Saving to Downloads…").waitFor();
  await page.getByRole("status").getByText(/^Saved .+ to Downloads$/).waitFor({ timeout: 30_000 });

  // Convert… opens the library conversion with the album chosen; its zip ends saved, not downloading.
  await more.click();
  await page.getByRole("menuitem", { name: "Convert…" }).click();
  await page.getByRole("checkbox", { name: "Saved Songs" }).waitFor();
  assert.equal(new URL(page.url()).searchParams.get("album"), "ks");
  assert.ok(await page.getByRole("checkbox", { name: "Saved Songs" }).isChecked());
  await page.getByRole("button", { name: "Download zip" }).click();
  // The song's toasts may still be up beside the zip's own.
  await page.locator(".toast").getByText("Saving to Downloads…").last().waitFor();
  const bar = page.locator(".convert-bar");
  await bar.getByText(/^Saved .+\.zip to Downloads$/).waitFor({ timeout: 30_000 });
  assert.equal(await bar.getByText(/^Downloading/).count(), 0);

  // The artist page's menu: their players and every album of theirs in one batch edit.
  await sidebar.getByRole("link", { name: "Artists" }).click();
  const artistRow = (name) => page.locator(".artist-row-link", { has: page.locator(".artist-row-name", { hasText: new RegExp(`^${name}$`) }) });
  const artistMenu = async (name) => {
    await artistRow(name).click({ button: "right" });
    const entries = await page.getByRole("menuitem").allTextContents();
    await page.keyboard.press("Escape");
    return entries;
  };
  assert.ok((await artistMenu("Pax")).includes("Add to a player…"));
  assert.ok(!(await artistMenu("Bo Trio")).includes("Add to a player…"));
  await artistRow("Pax").click();
  await page.getByRole("heading", { name: "Pax", exact: true }).waitFor();
  await page.getByRole("button", { name: "More for Pax" }).click();
  const artistItems = await page.getByRole("menuitem").allTextContents();
  assert.deepEqual(artistItems, ["Add to a player…", "Edit all albums"]);
  await page.getByRole("menuitem", { name: "Edit all albums" }).click();
  await page.getByRole("dialog", { name: "Edit 2 albums" }).waitFor();
  await page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
});

test("Download names the folder chosen in Settings at once; a failed save and each of two downloads toast once; an open album menu keeps its focus through a re-read, a context menu through a late entry", TIMEOUT, async () => {
  // Every toast as it appears, once each; watching again starts a new list.
  const watchToasts = () => page.evaluate(() => {
    if (window.toastsSeen) {
      window.toastsSeen.length = 0;
      return;
    }
    const seen = new WeakSet(document.querySelectorAll(".toast"));
    window.toastsSeen = [];
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll(".toast")) {
        if (seen.has(toast)) continue;
        seen.add(toast);
        window.toastsSeen.push(toast.querySelector(".toast-text")?.textContent);
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  const toastsSeen = () => page.evaluate(() => window.toastsSeen);

  await open("/albums/ks");
  await page.getByRole("button", { name: "Download Saved Songs to Sonvella" }).waitFor();
  // Another folder, chosen in Settings; back on the album its button names it, without a reload.
  await page.locator(".account-button").click();
  await page.getByRole("menuitem", { name: "Settings" }).click();
  await page.getByRole("link", { name: /^This computer/ }).first().click();
  await page.getByLabel("Albums you download from your Kestle go to").selectOption({ label: "music" });
  await waitFor(async () => (await page.getByLabel("Albums you download from your Kestle go to").inputValue()) === music, "the folder chosen");
  await page.goBack();
  await page.goBack();
  await page.getByRole("button", { name: "Download Saved Songs to music" }).waitFor();

  // A save cut off from the service: one toast, though two parts of the page heard of it before.
  await watchToasts();
  await fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/download/ks1", actions: Array(6).fill({ drop: true }) } });
  await page.getByRole("button", { name: "Download Saved Songs to music" }).click();
  await waitFor(async () => (await toastsSeen()).length > 0, "the failure's toast").catch(async (failure) => {
    const asked = (await serviceLog(/^\/api\/(download|library\/albums)\/ks/)).map((entry) => `${entry.method} ${entry.path} ${entry.status ?? ""}`);
    throw new Error(`${failure.message}; the service was asked ${JSON.stringify(asked)}; the page shows ${await page.locator("main").innerText()}`);
  });
  await page.waitForTimeout(1000);
  assert.equal((await toastsSeen()).length, 1, JSON.stringify(await toastsSeen()));
  await page.getByRole("button", { name: "Download Saved Songs to music" }).waitFor();
  await fake.control("faults", { method: "DELETE" });

  // Two downloads in a row: "Saved …" once for each.
  await watchToasts();
  for (let time = 0; time < 2; time += 1) {
    await page.getByRole("button", { name: "More for Blue" }).click();
    await page.getByRole("menuitem", { name: "Download original" }).click();
  }
  const saved = async () => (await toastsSeen()).filter((text) => /^Saved .+ to Downloads$/.test(text));
  await waitFor(async () => (await saved()).length >= 2, "both files saved", 30_000);
  await page.waitForTimeout(1000);
  assert.equal((await saved()).length, 2, JSON.stringify(await toastsSeen()));
  assert.equal((await toastsSeen()).filter((text) => text === "Saving to Downloads…").length, 2);

  // While its files are being written the album is read again every few seconds; the menu's
  // focus stays on the entry the keys moved it to.
  await fake.control("catalog", { method: "POST", body: { albums: CATALOG.map((album) => (album.id === "ks" ? { ...album, savingFiles: 1 } : album)) } });
  await page.evaluate(() => fetch("/api/stars/album/none", { method: "DELETE" }));
  await open("/albums/ks");
  await page.getByText("Saving your changes into 1 file").waitFor();
  await page.getByRole("button", { name: "More for Saved Songs" }).click();
  const focused = () => page.evaluate(() => document.activeElement?.textContent);
  assert.equal(await focused(), "Play next");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  const chosen = await focused();
  assert.notEqual(chosen, "Play next");
  // The next read finds another file being written: the page draws the album again.
  await fake.control("catalog", { method: "POST", body: { albums: CATALOG.map((album) => (album.id === "ks" ? { ...album, savingFiles: 2 } : album)) } });
  await page.evaluate(() => fetch("/api/stars/album/none", { method: "DELETE" }));
  await page.getByText("Saving your changes into 2 files").waitFor({ timeout: 20_000 });
  await page.waitForTimeout(300);
  assert.equal(await focused(), chosen);
  await page.keyboard.press("Escape");
  await fake.control("catalog", { method: "POST", body: { albums: CATALOG } });
  await page.evaluate(() => fetch("/api/stars/album/none", { method: "DELETE" }));

  // A context menu drawn again when its "Add to Kestle" entry arrives (the service's answer comes
  // late) keeps the focus where the keys put it.
  await fake.control("faults", { method: "POST", body: { method: "POST", path: "/api/library/link", actions: [{ delayMs: 3000 }] } });
  await open("/library?type=albums&place=computer");
  await page.locator('.album-card >> text="Quiet Room"').click({ button: "right" });
  const contextMenu = page.getByRole("menu", { name: "More for Quiet Room" });
  await contextMenu.waitFor();
  assert.equal(await focused(), "Play");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "Play next");
  await contextMenu.getByRole("menuitem", { name: /^Add (to|\d+ songs to) Kestle$/ }).waitFor({ timeout: 20_000 });
  await page.waitForTimeout(300);
  assert.equal(await focused(), "Play next");
  await page.keyboard.press("Escape");
  await fake.control("faults", { method: "DELETE" });
});

test("search: the scopes ask only their side, 7 songs show 5, and clearing leaves no parameters", TIMEOUT, async () => {
  const field = page.getByRole("searchbox", { name: "Search your library and find any album" });
  await open("/search?q=echo&in=find");
  await field.waitFor();
  browserRequests.length = 0;
  await page.waitForTimeout(1000);
  assert.equal(seenByBrowser((url) => url.pathname === "/api/library/search").length, 0);

  await open("/search?q=echo&in=library");
  await page.getByRole("heading", { name: "Songs" }).waitFor();
  await page.waitForTimeout(1000);
  assert.equal(seenByBrowser((url) => url.pathname === "/api/discover/search").length, 0);

  await open("/search?q=echo");
  await page.getByRole("button", { name: "See all 7 songs" }).waitFor();
  assert.equal(await page.locator(".search-section .song-row").count(), 5);
  await page.getByRole("button", { name: "See all 7 songs" }).click();
  await waitFor(async () => (await page.locator(".search-section .song-row").count()) === 7, "every song");
  assert.equal(new URL(page.url()).searchParams.get("in"), "library");

  await open("/search");
  await field.fill("harbor");
  await waitFor(() => new URL(page.url()).search === "?q=harbor", "the text in the address");
  await field.fill("");
  await waitFor(() => new URL(page.url()).search === "", "no parameters");
});

test("with 50,000 albums the grid keeps about the visible rows plus six, and is rows × h − 20 high", { timeout: 300_000 }, async () => {
  await fake.control("generate", { method: "POST", body: { albums: 50_000 } });
  await page.evaluate(() => fetch("/api/stars/album/gen1", { method: "DELETE" }));
  await open("/library?type=albums&sort=name&place=kestle");
  await page.getByText(/^50,000 albums$/).waitFor({ timeout: 120_000 });
  const grid = page.getByRole("list", { name: "Albums" });
  await grid.waitFor();
  const measure = () => page.evaluate(() => {
    const element = document.querySelector(".virtual-grid");
    const row = element.querySelector(".virtual-row");
    const columns = row ? row.children.length : 0;
    const cards = element.querySelectorAll(".album-card").length;
    return { height: element.getBoundingClientRect().height, width: element.clientWidth, cards, columns, window: window.innerHeight };
  });
  let most = 0;
  let first;
  for (let step = 0; step < 12; step++) {
    await page.mouse.wheel(0, 5000);
    await page.waitForTimeout(120);
    const figures = await measure();
    first ??= figures;
    most = Math.max(most, figures.cards);
  }
  const columns = Math.max(2, Math.floor((first.width + 20) / 170));
  const rowHeight = (first.width - 20 * (columns - 1)) / columns + 114;
  const rows = Math.ceil(50_000 / columns);
  assert.ok(Math.abs(first.height - (rows * rowHeight - 20)) < 1, `height ${first.height} for ${rows} rows of ${rowHeight}`);
  const visibleRows = Math.ceil(first.window / rowHeight) + 1;
  assert.ok(most <= (visibleRows + 6) * columns, `at most ${most} cards alive for ${visibleRows} visible rows of ${columns}`);
});
