// Radio, mix, discover album and artist, news, new-release and listening screens against the real
// program (headless, under tests/shell/run_with_keyring.sh) and the fake Kestle service, in Debian's
// Chromium. The browser answers the store previews' hosts with a generated WAV and Bandcamp with a
// stub page, and lets the service's own video frame through; any other request that leaves the
// program's origin fails the test.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { keptFolders } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 120_000 };
const folders = keptFolders("sonvella-discover-e2e-");
let session;
let fake;
let program;
let page;
const strayRequests = [];

const ALBUM_MBID = "11111111-2222-3333-4444-555555555555";
const OWNED_MBID = "22222222-3333-4444-5555-666666666666";
const ARTIST_MBID = "33333333-4444-5555-6666-777777777777";
const EP_MBID = "44444444-5555-6666-7777-888888888888";
const NEWS_MBID = "55555555-6666-7777-8888-999999999999";
const PREVIEW_HOST = "https://audio-ssl.itunes.apple.com";

const track = (id, title, trackNo) => ({ id, title, trackNo, duration: 4, suffix: "flac", artist: "Wren" });
const CATALOG = [
  { id: "kx", name: "Far Shore", artist: "Wren", year: 2020, hasArt: false,
    tracks: [track("kx1", "Tide", 1), track("kx2", "Reef", 2), track("kx3", "Swell", 3)] },
];

const DISCOVER = {
  albums: [
    {
      mbid: ALBUM_MBID, title: "Night <b>Swim</b>", artist: "Ode", artistMbid: null, year: 2019, type: "Album",
      tracks: [
        { disc: 1, number: "1", title: "One", duration: 200 },
        { disc: 1, number: "2", title: "Two", duration: 210 },
        { disc: 1, number: "3", title: "Three", duration: 220 },
      ],
      previews: [`${PREVIEW_HOST}/p/one.m4a`, null, `${PREVIEW_HOST}/p/three.m4a`],
      stores: [{ store: "bandcamp", name: "Bandcamp", kind: "page", url: "https://ode.bandcamp.com/album/night-swim", format: "FLAC" }],
      prices: [{ source: "Bandcamp", amount: 9, currency: "USD" }, { source: "Qobuz", amount: 9.5, currency: "USD" }],
      bandcampAlbumId: "12345",
      genre: "rock",
    },
    { mbid: OWNED_MBID, title: "Kept", artist: "Ode", year: 2011, type: "EP", tracks: [{ disc: 1, number: "1", title: "K", duration: 100 }] },
    { mbid: EP_MBID, title: "Shallows", artist: "Ode", artistMbid: ARTIST_MBID, year: 2024, type: "EP", genre: "jazz", tracks: [] },
  ],
  owned: [{ mbid: OWNED_MBID, title: "Kept", artist: "Ode" }],
  artists: [
    {
      mbid: ARTIST_MBID, name: "Ode", type: "Group", country: "NO",
      imageUrl: "/api/discover/photo/ode", inLibrary: { id: "ar-ode", owner: "Bo" },
      bio: "Ode <b>plays</b> <script>window.pwned = 1</script> by the sea.", bioSource: "Wikipedia", bioUrl: "javascript:alert(1)",
      links: [
        { type: "official", url: "javascript:alert(1)" }, { type: "official", url: "https://ode.example/" },
        { type: "bandcamp", url: "ftp://ode.example/" }, { type: "instagram", url: "not an address" },
      ],
      videos: { playlistId: "PLode", channelUrl: "https://www.youtube.com/channel/UCode" },
      stores: [{ store: "bandcamp", name: "Bandcamp", kind: "page", url: "https://ode.bandcamp.com/", format: "FLAC" }],
    },
  ],
  videos: { PLode: [{ id: "vid-1", title: "Ode - Low Tide", published: "2026-11-01T10:00:00Z" }] },
};

async function waitFor(check, what, ms = 20_000) {
  const until = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const served = async (path) => (await fake.control("log")).filter((entry) => entry.path === path);
const queueState = () => page.evaluate(() => {
  const { queue, time } = window.sonvellaPlayer.get();
  return { index: queue.index, ids: queue.items.map((item) => item.track.id), source: queue.source ?? null, time };
});

/** Moves inside the page, as a link would, keeping what plays. */
async function inPage(path) {
  await page.evaluate((to) => {
    history.pushState(null, "", to);
    dispatchEvent(new PopStateEvent("popstate"));
  }, path);
}

async function open(path) {
  await page.goto(`${program.origin}${path}`);
  await page.waitForFunction(() => window.sonvellaPlayer !== undefined);
}

before(async () => {
  const wav = join(folders.root, "preview.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "22050", "-c", "1", "-b", "16", wav, "synth", "20", "sine", "330", "vol", "0.2"]);
  const previewBytes = readFileSync(wav);

  const song = join(folders.root, "song.flac");
  execFileSync("sox", ["-V1", "-n", "-r", "22050", "-c", "1", "-b", "16", song, "synth", "4", "sine", "440", "vol", "0.2"]);

  session = await startSignedIn({
    env: folders.env,
    seed: async (fake) => {
      await fake.control("catalog", { method: "POST", body: { albums: CATALOG } });
      for (const id of ["kx1", "kx2", "kx3"]) await fake.control("tracks", { method: "POST", body: { id, suffix: "flac", file: song } });
      await fake.control("discover", { method: "POST", body: DISCOVER });
      await fake.control("assistant-mixes", {
        method: "POST",
        body: { mixes: [{ id: "mx1", title: "Rainy <i>day</i>", madeBy: "Helper", expiresAt: "2026-12-31T12:00:00Z", trackIds: ["kx1", "kx2", "kx3"] }] },
      });
    },
    beforeOpen: async ({ fake, program, browser, page }) => {
      // Nothing leaves the origin except the previews (a real WAV) and the store's player (a stub).
      await browser.context.route(
        (url) => url.origin !== program.origin,
        (route) => {
          const url = new URL(route.request().url());
          if (/\.(itunes\.apple|mzstatic)\.com$/.test(url.hostname)) {
            return route.fulfill({ status: 200, contentType: "audio/wav", body: previewBytes });
          }
          if (url.hostname === "bandcamp.com") return route.fulfill({ status: 200, contentType: "text/html", body: "<p>player</p>" });
          if (url.origin === fake.base && url.pathname === "/embed/video") return route.continue();
          strayRequests.push(url.href);
          return route.abort();
        },
      );
      page.on("dialog", (dialog) => dialog.dismiss());
    },
  });
  ({ fake, program, page } = session);
});

after(async () => {
  await session?.stop();
  folders.remove();
  assert.deepEqual(strayRequests, [], "no request left the origin but the previews, the store's player and the service's video frame");
});

test("radio: an unknown kind is not found; open while playing it lists the queue without asking; New mix stays", TIMEOUT, async () => {
  await open("/radio/genre/rock");
  await page.getByText("This page is not here").waitFor();

  await fake.control("reset", { method: "POST" });
  await open("/radio/track/kx1");
  await page.getByRole("heading", { name: "Tide" }).waitFor();
  assert.equal(await page.title(), "Tide radio · Sonvella");
  assert.deepEqual((await served("/api/radio")).map((e) => e.query), ["track=kx1"]);
  await page.getByText(/^3 tracks · /).waitFor();

  // Opened afresh while that radio plays: the queue is listed and nothing is asked.
  await open("/settings");
  await page.mouse.click(5, 5);
  await page.evaluate(async () => {
    const { tracks } = await (await fetch("/api/library/albums/kx")).json();
    window.sonvellaPlayer.playTracks(tracks, 0, { type: "radio", id: "track:kx1", name: "Tide" });
  });
  await fake.control("reset", { method: "POST" });
  await inPage("/radio/track/kx1");
  await page.getByText(/^3 tracks so far · /).waitFor();
  assert.equal((await served("/api/radio")).length, 0);

  const url = page.url();
  await page.getByRole("button", { name: "New mix" }).click();
  await waitFor(async () => (await served("/api/radio")).length === 1, "a new mix");
  assert.equal(page.url(), url);
});

test("mix: a shared link with an unknown song and a bad time plays from the first at 0 s and drops its parameters", TIMEOUT, async () => {
  await open("/mix/mx1?play=1&song=x&t=abc");
  await page.getByRole("heading", { name: "Rainy <i>day</i>" }).waitFor();
  await waitFor(async () => (await queueState()).source?.id === "mx1", "the mix to play");
  const state = await queueState();
  assert.equal(state.index, 0);
  assert.ok(state.time < 1.5, `starts at 0 s, not ${state.time}`);
  await waitFor(() => new URL(page.url()).search === "", "the parameters to go");
  assert.equal(await page.title(), "Rainy <i>day</i> · Sonvella");
  await open("/mix/nope");
  await page.getByText("This mix is not here").waitFor();
});

test("discover album: previews of tracks 1 and 3 queue two items and play from the second; nothing is reported or saved", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await open(`/discover/album/${ALBUM_MBID}`);
  // Markup in a title is text.
  await page.getByRole("heading", { name: "Night <b>Swim</b>" }).waitFor();
  assert.equal(await page.locator("h1 b").count(), 0);
  await page.getByText("30-second previews from Apple").waitFor();
  await page.getByText("From $9 · Bandcamp $9 · Qobuz $9.50").waitFor();
  await page.mouse.click(5, 5);
  await page.getByRole("button", { name: "Play preview of Three" }).click();
  await waitFor(async () => (await queueState()).index === 1, "the second preview");
  assert.deepEqual((await queueState()).ids, [`preview:${ALBUM_MBID}:0`, `preview:${ALBUM_MBID}:2`]);
  await waitFor(() => page.evaluate(() => window.sonvellaPlayer.audioElements().some((a) => !a.paused && a.currentTime > 0.5)), "the preview to play");
  assert.equal((await served("/api/plays")).length, 0, "previews are never reported");
  assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.queue")), null);

  await page.getByRole("button", { name: "Listen on Bandcamp" }).click();
  const frame = page.locator("iframe.bandcamp-player");
  await frame.waitFor({ state: "attached" });
  assert.equal(await frame.getAttribute("aria-label"), "Bandcamp player: Night <b>Swim</b> by Ode");
  assert.match(await frame.getAttribute("src"), /^https:\/\/bandcamp.com\/EmbeddedPlayer\/album=12345\/size=large\/bgcol=/);
});

test("discover album: got it off with the wishlist refusing leaves it owned, the cache back and a toast", TIMEOUT, async () => {
  await open(`/discover/album/${OWNED_MBID}`);
  const gotIt = page.getByRole("button", { name: "Got it" });
  await gotIt.waitFor();
  assert.equal(await gotIt.getAttribute("aria-pressed"), "true");
  await fake.control("faults", {
    method: "POST",
    body: { method: "PUT", path: `/api/wishlist/${OWNED_MBID}`, actions: [{ status: 503, body: JSON.stringify({ error: "The wishlist can't be changed now" }) }] },
  });
  await gotIt.click();
  await page.getByRole("alert").filter({ hasText: "The wishlist can't be changed now" }).waitFor();
  await waitFor(async () => (await gotIt.getAttribute("aria-pressed")) === "true", "the cache to go back");
  const lists = await fake.control("discover");
  assert.deepEqual(lists.owned, [OWNED_MBID], "still owned on the service");
  assert.equal((await served(`/api/owned/${OWNED_MBID}`)).filter((e) => e.method === "DELETE").length, 0);
});

test("listening: a stored unknown period opens on the last 30 days; all time with one bucket also asks for the year", TIMEOUT, async () => {
  await fake.control("listening", {
    method: "POST",
    body: {
      all: { summary: { total: { seconds: 5400, plays: 20 }, streak: 2, buckets: [{ start: "2026-01-01", seconds: 5400, plays: 20 }] } },
      year: { summary: { total: { seconds: 5400, plays: 20 }, streak: 2, buckets: [
        { start: "2026-01-01", seconds: 0, plays: 0 }, { start: "2026-02-01", seconds: 0, plays: 0 },
        { start: "2026-03-01", seconds: 5400, plays: 20 },
      ] } },
    },
  });
  await open("/settings");
  await page.evaluate(() => window.sonvellaSettings.setItem("sonvella.homePeriod", "decade"));
  await fake.control("reset", { method: "POST" });
  await open("/listening");
  await page.getByText("Last 30 days").waitFor();
  // The label shows before its figures are asked for: wait for the request, then see what was asked.
  const asked = async () => (await served("/api/stats/listening")).map((e) => new URLSearchParams(e.query).get("period"));
  await waitFor(async () => (await asked()).length > 0, "the period's figures asked for");
  assert.deepEqual([...new Set(await asked())], ["month"]);

  await page.getByRole("slider", { name: "Period" }).press("End");
  await page.getByText("All time").waitFor();
  await waitFor(async () => (await served("/api/stats/listening")).some((e) => new URLSearchParams(e.query).get("period") === "year"), "the year's figures");
  await page.getByText("By month").waitFor();
  await page.getByText("Mar '26").waitFor();
  assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.homePeriod")), "all");
  await page.getByText("1H 30M").first().waitFor();

  // The dial keeps the wheel from the page while it turns, and leaves it to the page past an end.
  const wheelKept = (deltaY) => page.getByRole("slider", { name: "Period" }).evaluate((dial, deltaY) =>
    !dial.dispatchEvent(new WheelEvent("wheel", { deltaY, deltaMode: WheelEvent.DOM_DELTA_PIXEL, bubbles: true, cancelable: true })), deltaY);
  const shownPeriod = page.locator(".listening-period strong");
  assert.equal(await wheelKept(48), false, "past the last period the page scrolls");
  assert.equal(await shownPeriod.textContent(), "All time");
  assert.equal(await wheelKept(-48), true, "turning back is the dial's");
  await waitFor(async () => (await shownPeriod.textContent()) === "Last 12 months", "the dial to turn back");
  assert.equal(await wheelKept(-48), true, "a notch too soon to step is still the dial's");
});

test("for you: New picks asks for the next shuffle, Not interested hides a pick; the wishlist lists a got album once", TIMEOUT, async () => {
  const pick = DISCOVER.albums[0];
  await fake.control("discover", {
    method: "POST",
    body: {
      forYou: { noSeeds: false, nothingLike: ["Pax"], artists: [], sections: [{ id: "s1", title: "Like Wren", note: "From your plays", albums: [{ mbid: pick.mbid, title: pick.title, artist: pick.artist, year: 2019, type: "Album" }] }] },
      forYouPending: 1,
      wishlist: [{ mbid: OWNED_MBID, title: "Kept", artist: "Ode" }],
    },
  });
  await fake.control("reset", { method: "POST" });
  await open("/discover");
  await page.getByText("No row for Pax yet: ListenBrainz doesn't know artists like them.").waitFor({ timeout: 15_000 });
  await page.getByText("Still finding more. This page fills in by itself.").waitFor();
  await waitFor(async () => (await served("/api/recommend/discover")).length === 2, "a pending answer to be asked again");
  await page.getByText("Still finding more. This page fills in by itself.").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "New picks" }).click();
  await waitFor(async () => (await served("/api/recommend/discover")).some((e) => e.query === "shuffle=1"), "shuffle 1");
  await page.getByRole("button", { name: `Not interested in ${pick.title}` }).click();
  await waitFor(async () => (await fake.control("discover")).hidden.some((item) => item.mbid === pick.mbid), "the pick to be hidden");
  const hidden = (await fake.control("discover")).hidden.find((item) => item.mbid === pick.mbid);
  assert.deepEqual(hidden, { kind: "album", mbid: pick.mbid, name: `${pick.title} by ${pick.artist}` });
  await page.getByText("Nothing new to suggest right now. Play more, and look again tomorrow.").waitFor();

  // "Kept" is both wanted and owned (the earlier test left it owned): listed once, as got.
  await open("/library?type=albums&list=wishlist");
  await page.locator(".wishlist-view .discover-card").first().waitFor();
  assert.equal(await page.locator(".wishlist-view .discover-card").count(), 1);
  await page.locator(".wishlist-view").getByText("Got it").waitFor();
});

test("discover artist: the bio is text, only web links show, a video plays in the service's frame, Follow follows; the stores setting hides the stores", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await open(`/discover/artist/${ARTIST_MBID}`);
  await page.getByRole("heading", { name: "Ode", level: 1 }).waitFor();
  assert.equal(await page.locator(".discover-cover img").getAttribute("width"), "512");
  assert.equal(await page.getByText("From Bo", { exact: true }).getAttribute("title"), "Shared by Bo");
  const about = page.getByRole("region", { name: "About" });
  await about.getByText("Ode <b>plays</b> <script>window.pwned = 1</script> by the sea.").waitFor();
  assert.equal(await about.locator("b, script").count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  // Only the first web address of a known type is a link; the bio's javascript: source is plain text.
  const links = await about.locator("a").evaluateAll((all) => all.map((a) => [a.textContent, a.getAttribute("href")]));
  assert.deepEqual(links, [["Website", "https://ode.example/"]]);
  await about.getByText("From Wikipedia").waitFor();

  const videos = page.getByRole("region", { name: "Videos" });
  await videos.getByRole("button", { name: "Ode - Low Tide" }).click();
  const frame = videos.locator("iframe");
  assert.equal(await frame.getAttribute("src"), `${fake.base}/embed/video?v=vid-1`);
  await page.frameLocator(".artist-videos iframe").getByText("Video vid-1").waitFor();
  assert.deepEqual((await served("/embed/video")).map((e) => e.query), ["v=vid-1"]);
  await videos.getByRole("button", { name: "Close the video" }).click();
  assert.equal(await frame.count(), 0);

  await page.getByRole("region", { name: "Where to get their music" }).getByText("Bandcamp").first().waitFor();
  await page.getByRole("button", { name: "Follow", exact: true }).click();
  await page.getByRole("button", { name: "Following" }).waitFor();
  await waitFor(async () => (await fake.control("discover")).following.includes(ARTIST_MBID), "the artist to be followed");

  await page.evaluate(() => window.sonvellaSettings.setItem("sonvella.artistPage.stores", "off"));
  await open(`/discover/artist/${ARTIST_MBID}`);
  await page.getByRole("region", { name: "About" }).waitFor();
  assert.equal(await page.getByRole("region", { name: "Where to get their music" }).count(), 0);
  await page.evaluate(() => window.sonvellaSettings.removeItem("sonvella.artistPage.stores"));
});

test("news feed: one artist's releases of a day form one entry, a video title loses the artist, links are web links only", TIMEOUT, async () => {
  const day = new Date(Date.now() - 2 * 86_400_000);
  const date = `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, "0")}-${String(day.getDate()).padStart(2, "0")}`;
  const artist = { mbid: ARTIST_MBID, name: "Ode" };
  await fake.control("discover", {
    method: "POST",
    body: {
      news: {
        off: false, waiting: 0, upcoming: [],
        items: [
          { id: "n1", kind: "release", artist, date, link: "https://musicbrainz.org/release-group/x",
            album: { mbid: EP_MBID, title: "Shore", artist: "Ode", type: "EP" } },
          { id: "n2", kind: "release", artist, date, link: "javascript:alert(1)",
            album: { mbid: NEWS_MBID, title: "Deep <i>Sea</i>", artist: "Ode", type: "Album" } },
          { id: "n3", kind: "video", artist, date, link: "https://www.youtube.com/watch?v=vid-2",
            video: { id: "vid-2", title: "Ode – Undertow", published: `${date}T12:00:00` } },
        ],
      },
    },
  });
  await open("/library?type=artists&list=following");
  const week = page.getByRole("region", { name: "This week" });
  await week.getByText("released 2 new releases").waitFor();
  // The album heads the entry, as text without a link (its address isn't a web address); the EP is listed under it.
  const entry = week.locator(".news-entry").filter({ hasText: "released 2 new releases" });
  await entry.locator("strong").getByText("Deep <i>Sea</i>", { exact: true }).waitFor();
  assert.equal(await entry.locator("i").count(), 0);
  assert.deepEqual(await entry.locator("a[href^='http']").evaluateAll((all) => all.map((a) => a.textContent)), ["Shore"]);
  assert.equal(await page.locator("a[href^='javascript']").count(), 0);

  const video = week.locator(".news-entry").filter({ hasText: "posted a new video" });
  await video.getByText("Undertow", { exact: true }).waitFor();
  await video.getByRole("button", { name: "Watch" }).click();
  assert.equal(await video.locator("iframe").getAttribute("src"), `${fake.base}/embed/video?v=vid-2`);
});

test("new releases: default filters show the browse rows; a genre asks for its releases and counts them; Clear filters goes back", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await open("/search");
  const browser = page.getByRole("region", { name: "New releases" });
  await browser.getByRole("region", { name: "From artists you follow" }).getByText("Shallows").waitFor();
  await browser.getByRole("region", { name: "New this week" }).waitFor();
  assert.equal((await served("/api/discover/releases")).length, 0, "the default filters need no releases request");
  assert.equal(await browser.getByRole("button", { name: "Clear filters" }).count(), 0);

  await browser.getByRole("button", { name: "rock", exact: true }).click();
  await browser.getByText("1 release. Genres come from MusicBrainz tags, so some new music is not sorted yet").waitFor();
  await browser.getByRole("link", { name: "Night <b>Swim</b>" }).first().waitFor();
  assert.deepEqual((await served("/api/discover/releases")).map((e) => e.query), ["genre=rock&days=7&limit=48"]);
  // The fake counts jazz among the releases too; only genres without any are dimmed.
  assert.equal(await browser.getByRole("button", { name: "jazz", exact: true }).getAttribute("class"), "chip");

  await browser.getByLabel("Type").selectOption("ep");
  await browser.getByText("Nothing matches these filters. Try a longer time or another genre.").waitFor();
  assert.match(await browser.getByRole("button", { name: "rock", exact: true }).getAttribute("class"), /is-dimmed/);
  await browser.getByLabel("From artists you follow").check();
  await browser.getByText("Nothing new from artists you follow for these filters. Try a longer time.").waitFor();
  const asked = (await served("/api/discover/releases")).map((e) => e.query);
  assert.equal(asked.at(-1), "genre=rock&type=ep&days=7&following=1&limit=48");

  await browser.getByRole("button", { name: "Clear filters" }).click();
  await browser.getByRole("region", { name: "New this week" }).waitFor();
  assert.equal(await browser.getByRole("button", { name: "Clear filters" }).count(), 0);

  // 49 releases: a page of 48, then "Show more" asks from 48 and ends at the total.
  const many = Array.from({ length: 49 }, (_, i) => ({
    mbid: `66666666-0000-0000-0000-${String(i).padStart(12, "0")}`, title: `Pop ${i}`, artist: "Many", year: 2026, type: "Single", genre: "pop",
  }));
  await fake.control("discover", { method: "POST", body: { albums: many } });
  await open("/search");
  await page.getByRole("button", { name: "pop", exact: true }).click();
  await page.getByText("49 releases. Genres come from MusicBrainz tags, so some new music is not sorted yet").waitFor();
  const cards = page.locator(".new-release-browser .discover-card");
  assert.equal(await cards.count(), 48);
  await page.getByRole("button", { name: "Show more" }).click();
  await waitFor(async () => (await cards.count()) === 49, "the second page");
  assert.equal(await page.getByRole("button", { name: "Show more" }).count(), 0);
  assert.deepEqual((await served("/api/discover/releases")).map((e) => e.query).slice(-2), ["genre=pop&days=7&limit=48", "genre=pop&days=7&offset=48&limit=48"]);
});

test("visitors: search finds in the catalogue; Follow and the wishlist hearts and button explain the account they need, and change nothing", TIMEOUT, async () => {
  await session.signOut();
  await fake.control("auth-status", { method: "POST", body: { publicSearch: true, signupMode: "open" } });
  await fake.control("reset", { method: "POST" });
  try {
    // Without a library, "/search" finds in the catalogue alone.
    await open("/search?q=night");
    await page.getByRole("region", { name: "Discover" }).getByRole("link", { name: "Night <b>Swim</b>" }).first().waitFor();
    assert.equal(await page.title(), "night · Discover · Sonvella");
    assert.equal((await served("/api/library/search")).length, 0);

    await open(`/discover/artist/${ARTIST_MBID}`);
    await page.getByRole("button", { name: "Follow", exact: true }).click();
    let dialog = page.getByRole("dialog");
    await dialog.getByText("With an account, artists you follow get a row of their new albums at the top of Discover.").waitFor();
    await dialog.getByRole("link", { name: "Create an account" }).waitFor();
    assert.match(await dialog.getByRole("link", { name: "Sign in" }).getAttribute("href"), /^\/signin\?next=%2Fdiscover%2Fartist%2F/);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Add Shallows to your wishlist" }).click();
    dialog = page.getByRole("dialog");
    await dialog.getByText("With an account, albums you want wait on your wishlist, and show as yours once you upload them.").waitFor();
    await dialog.getByRole("button", { name: "Not now" }).click();

    await fake.control("auth-status", { method: "POST", body: { signupMode: "closed" } });
    await open(`/discover/album/${ALBUM_MBID}`);
    await page.getByRole("button", { name: "Wishlist" }).click();
    await page.getByRole("dialog").getByText("New accounts are closed on this server.").waitFor();
    assert.equal(await page.getByRole("dialog").getByRole("link", { name: "Create an account" }).count(), 0);

    const changes = (await fake.control("log")).filter((e) => e.method !== "GET" && /^\/api\/(following|wishlist|owned)\//.test(e.path));
    assert.deepEqual(changes, []);
  } finally {
    await fake.control("auth-status", { method: "POST", body: { publicSearch: false, signupMode: "open" } });
    await session.signIn();
  }
});
