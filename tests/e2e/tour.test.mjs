// A tour of every screen as people see it: the real program (headless, under
// tests/shell/run_with_keyring.sh), signed in to the fake Kestle service, with a scanned folder and
// music playing, in Debian's Chromium. Every route of the page's route table is visited at a normal
// and a small window, light and dark, and checked with page_checks.mjs; a screenshot of each goes to
// the test's output folder (SONVELLA_TOUR_SHOTS, else tests/e2e/artifacts/tour/) for people to look at.
// Then the page is reloaded quickly, again and again: each load completes, and the origin lets the
// event streams the page left go at once.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { sqlite } from "./local_library.mjs";
import { screenProblems, watchPage } from "./page_checks.mjs";
import { keptFolders, waitFor } from "./program.mjs";
import { invokeInPage, startSignedIn } from "./signed_in.mjs";

const SHOTS = process.env.SONVELLA_TOUR_SHOTS || join(dirname(fileURLToPath(import.meta.url)), "artifacts", "tour");
const folders = keptFolders("sonvella-tour-e2e-");
const music = join(folders.root, "music");
const media = join(folders.root, "media");
const library = { home: folders.root };
let session;
let fake;
let program;
let page;
let watcher;

const SIZES = [{ width: 1280, height: 800 }, { width: 1024, height: 700 }];
const THEMES = ["light", "dark"];

// On this computer: two albums by Nell (also in the Kestle under another id: a local-only artist
// then), and one by Oren, the artist only this computer knows.
const LOCAL = [
  // Longer than the whole tour may take on a slow machine (its timeout), so that music plays throughout.
  { file: "lantern/01.flac", title: "Glow", album: "Lantern", artist: "Nell", track: 1, seconds: 960 },
  { file: "lantern/02.flac", title: "Ember", album: "Lantern", artist: "Nell", track: 2, seconds: 30 },
  { file: "harbor/01.flac", title: "Pier", album: "Harbor Lights", artist: "Nell", track: 1, seconds: 30 },
  { file: "quiet/01.flac", title: "Hush", album: "Quiet Room", artist: "Oren", track: 1, seconds: 30 },
];
const online = (id, title, trackNo) => ({ id, title, trackNo, artist: "Wren", duration: 200, suffix: "flac", size: 1000, canDownload: true });
const CATALOG = [
  { id: "kx", name: "Far Shore", artist: "Wren", artistId: "ar-wren", year: 2020, genre: "Folk", hasArt: false,
    tracks: [online("kx1", "Tide", 1), online("kx2", "Reef", 2), online("kx3", "Swell", 3)] },
];
const ALBUM_MBID = "11111111-2222-3333-4444-555555555555";
const ARTIST_MBID = "33333333-4444-5555-6666-777777777777";
const DISCOVER = {
  albums: [{ mbid: ALBUM_MBID, title: "Night Swim", artist: "Ode", artistMbid: ARTIST_MBID, year: 2019, type: "Album", genre: "rock",
    tracks: [{ disc: 1, number: "1", title: "One", duration: 200 }] }],
  artists: [{ mbid: ARTIST_MBID, name: "Ode", type: "Group", country: "NO" }],
};

// The route table's paths (as the page publishes them) and the addresses that stand for each:
// those with parameters need one here; a route missing from this table is visited at its path.
// `expected` names the requests that may fail there, as "METHOD URL: STATUS" patterns.
const ADDRESSES = {
  "/library": ["/library?type=albums", "/library?type=songs", "/library?type=artists", "/library?type=playlists"],
  "/search": ["/search", "/search?q=Nell"],
  "/albums/:id": [() => `/albums/${localAlbumId("Lantern")}`, "/albums/kx"],
  // An album's menu open over its page, as "More for" shows it.
  "/albums/:id#menu": [{ address: "/albums/kx", menu: /^More for / }],
  "/albums/:id/edit": [() => `/albums/${localAlbumId("Lantern")}/edit`, "/albums/kx/edit"],
  "/playlists/:id": ["/playlists/pl1"],
  // Each kind of fix has a tab of its own; the first shown is the first kind with something to fix.
  "/clean-up": ["/clean-up", "/clean-up?kind=missing_year", "/clean-up?kind=artist_spellings", "/clean-up?kind=better_copies"],
  "/playlists/:id/rules": ["/playlists/pl1/rules"],
  "/wall/:id?": ["/wall", "/wall/kx"],
  "/artists/:id": [() => `/artists/${localArtistId("Oren")}`, "/artists/ar-wren"],
  "/discover/album/:mbid": [`/discover/album/${ALBUM_MBID}`],
  "/discover/artist/:mbid": [`/discover/artist/${ARTIST_MBID}`],
  "/radio/:kind/:id": ["/radio/artist/ar-wren"],
  "/mix/:id": ["/mix/mx1"],
  "/settings/:page": ["/settings/account"],
  // The converter of files: the converter's core loads only when a batch starts, so nothing fails here.
  "/convert/files": ["/convert/files"],
  // No assistant is asking: the consent screen says it could not connect.
  "/connect/:uid": [{ address: "/connect/tour", expected: [/GET .*\/connect\/tour\/details: 404/] }],
  "/*": [{ address: "/no-such-page" }],
  // Any other path under the library lands on the library.
  "/library/*": ["/library/old/address"],
};

const localAlbumId = (name) => sqlite(library, "SELECT album_id FROM tracks WHERE album = ? LIMIT 1", [name])[0][0];
const localArtistId = (name) => sqlite(library, "SELECT artist_id FROM tracks WHERE album_artist = ? LIMIT 1", [name])[0][0];

/** Each address to visit for the route table's `paths`, with the failures expected there. */
function addressesOf(paths) {
  const visits = [];
  const unknown = [];
  // Extra views of a route ("route#what") are visited beside the route's own addresses.
  const extras = Object.keys(ADDRESSES).filter((path) => path.includes("#") && paths.includes(path.split("#")[0]));
  for (const path of [...paths, ...extras]) {
    const given = ADDRESSES[path];
    if (!given && /[:*]/.test(path)) {
      unknown.push(path);
      continue;
    }
    const entries = given ?? [path];
    entries.forEach((entry, index) => {
      const visit = typeof entry === "object" ? entry : { address: entry };
      const address = typeof visit.address === "function" ? visit.address() : visit.address;
      // Screenshots are named by route (and by place in the route's list), never by a changing id.
      const stem = path === "/" ? "home" : path === "/*" ? "not_found" : path.slice(1).replace(/[^a-z0-9]+/gi, "_");
      const name = `${stem}${entries.length > 1 ? `-${index + 1}` : ""}`;
      visits.push({ route: path, address, name, menu: visit.menu, expected: visit.expected ?? [], known: visit.known ?? [] });
    });
  }
  assert.deepEqual(unknown, [], "routes with parameters need an address in ADDRESSES (tests/e2e/tour.test.mjs)");
  return visits;
}

function tone(path, seconds) {
  const wav = `${path}.wav`;
  execFileSync("sox", ["-V1", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", String(seconds), "sine", "440", "vol", "0.1"]);
  execFileSync("flac", ["-s", "-f", "-o", path, wav]);
  rmSync(wav);
}

// Requests the page has in flight, but for the event stream and media, which never end.
const inFlight = new Set();
function trackRequests() {
  const lasting = (request) => /\/__events$/.test(request.url()) || ["media", "eventsource"].includes(request.resourceType());
  page.on("request", (request) => !lasting(request) && inFlight.add(request));
  for (const end of ["requestfinished", "requestfailed"]) page.on(end, (request) => inFlight.delete(request));
}

/** Waits until the page has had no request in flight for a while, its fonts and images loaded. */
async function settle() {
  let quietSince = Date.now();
  await waitFor(async () => {
    if (inFlight.size > 0) quietSince = Date.now();
    return Date.now() - quietSince > 400;
  }, `the page to settle (${[...inFlight].map((request) => request.url()).join(", ")})`, 20_000);
  // A screen still moving is no screen to check: the album stage opens its case a moment after
  // it shows and then scrolls its row to centre it, so wait for an open stage and a row at rest,
  // both for 300 ms on end: the row's scroll starts a frame or two after the case opens.
  await page.evaluate(() => { window.tourStillSince = undefined; });
  await page.waitForFunction(() => {
    if (window.tourLastScroll === undefined) {
      window.tourLastScroll = 0;
      // Only the stage's own scrolling: other screens may follow the music as it plays.
      document.addEventListener("scroll", (event) => {
        if (event.target instanceof Element && event.target.closest(".album-stage")) window.tourLastScroll = performance.now();
      }, { capture: true, passive: true });
    }
    if (!document.querySelector(".album-stage")) return true;
    const now = performance.now();
    const still = !document.querySelector(".album-stage:not([data-ready])") && now - window.tourLastScroll > 300;
    window.tourStillSince = still ? (window.tourStillSince ?? now) : undefined;
    return still && now - window.tourStillSince >= 300;
  }, null, { timeout: 20_000, polling: 100 });
  await page.evaluate(async () => {
    await document.fonts.ready;
    await Promise.all([...document.images].filter((image) => !image.complete).map((image) => new Promise((done) => {
      image.addEventListener("load", done, { once: true });
      image.addEventListener("error", done, { once: true });
    })));
  });
}

// Endless motion (the playing disc's spin, the playing bars) is held at its first frame while a
// screen is checked and shot, then let go: a turning disc's box turns with it, and a check taken at
// whatever angle a busy machine happens to reach would find overlaps that no still frame has.
function holdEndlessMotion(hold) {
  return page.evaluate((holding) => {
    for (const animation of document.getAnimations()) {
      if (animation.effect?.getComputedTiming().iterations !== Infinity) continue;
      if (holding) {
        animation.pause();
        animation.currentTime = 0;
      } else {
        animation.play();
      }
    }
  }, hold);
}

async function inPage(address) {
  await page.evaluate((to) => window.sonvellaRoutes.go(to), address);
  await settle();
}

before(async () => {
  rmSync(SHOTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
  mkdirSync(media);
  for (const song of LOCAL) {
    const path = join(music, song.file);
    mkdirSync(dirname(path), { recursive: true });
    tone(path, song.seconds);
    const tags = { TITLE: song.title, ALBUM: song.album, ARTIST: song.artist, ALBUMARTIST: song.artist, TRACKNUMBER: song.track, DATE: 2018, GENRE: "Folk" };
    execFileSync("metaflac", [...Object.entries(tags).map(([name, value]) => `--set-tag=${name}=${value}`), path]);
  }

  const file = join(media, "online.flac");
  tone(file, 200);

  session = await startSignedIn({
    env: { ...folders.env, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]) },
    browser: { viewport: SIZES[0] },
    seed: async (fake) => {
      await fake.control("users", { method: "POST", body: { email: "ada@example.com", username: "ada", password: "correct horse", kestle: true, isAdmin: true } });
      await fake.control("catalog", { method: "POST", body: { albums: CATALOG } });
      for (const id of ["kx1", "kx2", "kx3"]) await fake.control("tracks", { method: "POST", body: { id, suffix: "flac", file } });
      await fake.control("discover", { method: "POST", body: DISCOVER });
      // A daily mix the service made: its card wears the generated made-for-you cover.
      await fake.control("mixes", { method: "POST", body: { mixes: [{ id: "dm1", name: "Daily Mix 1", mix: "daily", trackIds: ["kx1", "kx2", "kx3"] }] } });
      await fake.control("assistant-mixes", {
        method: "POST",
        body: { mixes: [{ id: "mx1", title: "Rainy day", madeBy: "Helper", expiresAt: "2030-12-31T12:00:00Z", trackIds: ["kx1", "kx2", "kx3"] }] },
      });
    },
    beforeOpen: async (started) => {
      ({ fake, program, page } = started);
      // Nothing leaves the program's origin.
      await started.browser.context.route((url) => url.origin !== program.origin, (route) => route.abort());
      page.on("dialog", (dialog) => dialog.dismiss());
      trackRequests();
    },
    // The folder is scanned before the account signs in.
    signIn: false,
  });
  const call = async (name, args) => (await invokeInPage(page, name, args)).body;
  await waitFor(async () => (await call("library_add_folder")) === true, "the folder to be added");
  await waitFor(async () => {
    const status = await call("library_status");
    return !status.scanning && status.done === LOCAL.length &&
      sqlite(library, "SELECT count(*) FROM tracks WHERE album_id != '' AND artist_id != ''")[0][0] === LOCAL.length;
  }, "the scan");
  await session.signIn();
  // The first playlist of the fake is "pl1".
  const playlist = await page.evaluate(async () => (await fetch("/api/playlists", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Road", trackIds: ["kx1", "kx2"] }),
  })).json());
  assert.equal(playlist.playlist?.id, "pl1");
  await page.goto(`${program.origin}/`);
  await page.waitForFunction(() => window.sonvellaPlayer !== undefined && window.sonvellaRoutes !== undefined);
  // Music plays through the tour, as a user's would: the player bar shows on every screen.
  await page.mouse.click(5, 5);
  await page.evaluate(async (albumId) => {
    const detail = await (await fetch(`/api/library/albums/${albumId}`)).json();
    window.sonvellaPlayer.playTracks(detail.tracks, 0, { type: "album", id: detail.album.id });
  }, localAlbumId("Lantern"));
  await waitFor(() => page.evaluate(() => window.sonvellaPlayer.get().status === "playing"), "playback");
  watcher = watchPage(page);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

test("every route at both sizes, light and dark: nothing covered, overlapping, spilling or drawn as a glyph, and no errors", { timeout: 900_000 }, async (t) => {
  const paths = await page.evaluate(() => window.sonvellaRoutes.paths);
  const visits = addressesOf(paths);
  const problems = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of THEMES) {
      await page.emulateMedia({ colorScheme: theme });
      for (const visit of visits) {
        const where = `${visit.address} (route ${visit.route}) at ${size.width}x${size.height}, ${theme}`;
        watcher.take();
        await inPage(visit.address);
        if (visit.menu) {
          // From the keyboard: a pointer left resting on the page would show tips on later screens.
          await page.getByRole("main").getByRole("button", { name: visit.menu }).first().focus();
          await page.keyboard.press("Enter");
          await page.getByRole("menu").waitFor();
        }
        await holdEndlessMotion(true);
        for (const problem of await screenProblems(page, watcher, { where, expectedFailures: visit.expected })) {
          if (visit.known.some((pattern) => pattern.test(problem))) t.diagnostic(`known: ${problem}`);
          else problems.push(problem);
        }
        const name = `${visit.name}-${size.width}x${size.height}-${theme}.png`;
        await page.screenshot({ path: join(SHOTS, name) });
        await holdEndlessMotion(false);
        if (visit.menu) await page.keyboard.press("Escape");
      }
    }
  }
  writeFileSync(join(SHOTS, "problems.txt"), problems.join("\n"));
  assert.ok(await page.evaluate(() => window.sonvellaPlayer.get().status === "playing"), "the music played through the tour");
  assert.equal(problems.length, 0, `${problems.length} problems (also in ${join(SHOTS, "problems.txt")}):\n${problems.join("\n")}`);
});

// The origin's connections on its port (server side) in each TCP state, from /proc.
function originConnections() {
  const sockets = new Set();
  for (const fd of readdirSync(`/proc/${program.process.pid}/fd`)) {
    try {
      const match = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${program.process.pid}/fd/${fd}`));
      if (match) sockets.add(match[1]);
    } catch {
      // closed meanwhile
    }
  }
  const states = { established: 0, closeWait: 0 };
  for (const table of ["tcp", "tcp6"]) {
    for (const line of readFileSync(`/proc/${program.process.pid}/net/${table}`, "utf8").split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10 || !sockets.has(fields[9])) continue;
      if (parseInt(fields[1].split(":")[1], 16) !== program.port) continue;
      if (fields[3] === "01") states.established++;
      if (fields[3] === "08") states.closeWait++;
    }
  }
  return states;
}

test("twelve quick reloads each load without waiting on a held connection, and the origin then holds the one event stream left", { timeout: 120_000 }, async (t) => {
  await inPage("/");
  const loads = [];
  for (let i = 0; i < 12; i++) {
    const begun = Date.now();
    await page.reload({ waitUntil: "load", timeout: 10_000 });
    loads.push(`${Date.now() - begun} ms (${JSON.stringify(originConnections())})`);
  }
  // A load that waited for a connection the origin still held would hang until the 10 s timeout
  // above; how long each took is for people to read, not a bound (a busy machine is slower).
  t.diagnostic(`loads: ${loads.join(", ")}`);
  await page.waitForFunction(() => window.sonvellaRoutes !== undefined);
  // The origin lets a stream go as soon as it notices the page left; a held one stays for good.
  await waitFor(() => originConnections().closeWait === 0, `no connection the page closed is still held (${JSON.stringify(originConnections())})`, 10_000);
  // Idle keep-alive connections close after 2 s; the event stream stays, and so may the one
  // connection that the frame's AutoPlay watch asks on every 2 s, which never idles that long.
  let seen = originConnections();
  await waitFor(() => (seen = originConnections()).established <= 2, () => `the event stream and the watch's connection (${JSON.stringify(seen)})`, 10_000);
  watcher.take();
});
