// The clean-up page in headless Chromium against the real program and the fake Kestle service (run
// under tests/shell/run_with_keyring.sh): the sidebar leads to it and its place filter hides the
// better copies here; years suggested by MusicBrainz are ticked only when sure, a typed two-digit
// year ticks nothing, and the saved years reach the fake and go again with Undo; the albums that
// need info get their first suggestion's release; covers come from the search's first option, an
// unticked row is left out and Choose names the album's file count; a
// kept-both offer stays hidden on the album's page; and Tags from MusicBrainz lists what changed.
// Also the library's Needs attention link, Check again, a typed genre, Keep the better copies, the
// page without any music, and typed years and genres cleared once their batch is saved.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { fileURLToPath } from "node:url";
import { waitFor } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 180_000 };
const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "artifacts", "clean_up");
mkdirSync(SHOTS, { recursive: true });
let session;
let fake;
let program;
let page;

const song = (album, n) => ({ id: `${album}t${n}`, title: `Song ${n}`, trackNo: n, discNo: 1, suffix: "flac", size: 1000, duration: 200, artist: "Nell" });
const album = (id, name, extra = {}) => ({ id, name, artist: "Nell", year: 2010, genre: "Folk", hasArt: true, tracks: [song(id, 1), song(id, 2)], ...extra });
const CATALOG = [
  album("y1", "Morning", { year: null }),
  album("y2", "Noon", { year: null }),
  album("y3", "Night", { year: null }),
  album("c1", "Bare", { hasArt: false }),
  album("c2", "Bleak", { hasArt: false }),
  album("n1", "Harbour Lihgts"),
  album("g1", "Quiet", { genre: "" }),
];
const release = (forAlbum, title, year, score) => ({ forAlbum, title, artist: "Nell", year, score, tracks: [{ title: "One", trackNo: 1 }, { title: "Two", trackNo: 2 }] });
const RELEASES = {
  "mb-y1": release("y1", "Morning", 1999, 0.4),
  "mb-y2": release("y2", "Noon", 2001, 0.5),
  "mb-y3": release("y3", "Night", 2003, 0.2),
  "mb-harbor": release("n1", "Harbor Lights", 2019, 0.93),
};
const OFFER = { albumId: "c1", title: "Bare", artist: "Nell", from: "MP3", to: "FLAC",
  pairs: [{ keep: { id: "c1t1", title: "Song 1", format: "FLAC" }, drop: { id: "d1", format: "MP3", size: 5_000_000 } }] };

const catalog = async () => Object.fromEntries((await fake.control("catalog")).map((entry) => [entry.id, entry]));
const sent = async (method) => (await fake.control("log")).filter((entry) => entry.method === method && !entry.path.startsWith("/api/auth")).map((entry) => `${entry.path} ${entry.body ?? ""}`.trim());
const tab = (name) => page.getByRole("tab", { name: new RegExp(`^${name}`) });

before(async () => {
  session = await startSignedIn({ browser: { viewport: { width: 1280, height: 800 } } });
  ({ fake, program, page } = session);
});

beforeEach(async () => {
  await fake.control("catalog", { method: "POST", body: { albums: structuredClone(CATALOG) } });
  await fake.control("releases", { method: "POST", body: RELEASES });
  await fake.control("match-states", { method: "POST", body: { n1: { status: "suggested", suggestions: [
    { releaseMbid: "mb-harbor", title: "Harbor Lights", artist: "Nell", year: 2019, score: 0.93 },
  ] } } });
  await fake.control("better-copies", { method: "POST", body: { albums: [OFFER] } });
  await page.goto(`${program.origin}/`);
  await page.evaluate(() => window.sonvellaSettings.clear());
  await fake.control("reset", { method: "POST" });
});

after(async () => {
  await session?.stop();
});

test("the library's Needs attention and the sidebar lead here; Check again looks again; On this computer hides Better copies and is remembered", TIMEOUT, async () => {
  await page.goto(`${program.origin}/library?type=albums`);
  const attention = page.getByRole("link", { name: "Needs attention 1" });
  await attention.click();
  await page.waitForURL(`${program.origin}/clean-up?kind=needs_info`);
  await page.getByText("Looks like Harbor Lights by Nell, 2019 (93% match)").waitFor();
  await page.goto(`${program.origin}/`);
  await page.getByRole("link", { name: "Clean up" }).click();
  await page.waitForURL(`${program.origin}/clean-up`);
  await page.getByRole("heading", { name: "Clean up", level: 2 }).waitFor();
  await tab("Better copies").waitFor();
  await page.getByText("8 things to fix in your library").waitFor();
  const listings = async () => (await fake.control("log")).filter((entry) => entry.method === "GET" && entry.path === "/api/library/albums/needs-info").length;
  const before = await listings();
  await page.getByRole("button", { name: "Check again" }).click();
  await waitFor(async () => (await listings()) > before, "the lists asked for again");
  await page.getByText("8 things to fix in your library").waitFor();

  await page.getByRole("button", { name: "On this computer" }).click();
  await page.waitForURL(`${program.origin}/clean-up?place=computer`);
  await page.getByText("Everything on this computer looks good").waitFor();
  assert.equal(await tab("Better copies").count(), 0);
  assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.cleanUp.place")), "computer");
  await page.goto(`${program.origin}/clean-up`);
  await page.getByText("Everything on this computer looks good").waitFor();
});

test("years: only sure suggestions are selected, a two-digit year ticks nothing, and Undo takes the saved years back", TIMEOUT, async () => {
  await page.goto(`${program.origin}/clean-up?kind=missing_year`);
  const row = (id) => page.locator(`li[data-album="${id}"]`);
  await row("y1").getByText("Closest on").waitFor();
  await row("y2").getByText("Suggested by").waitFor();
  await row("y3").getByText("Not found on MusicBrainz. Type it if you know it.").waitFor();
  await page.getByRole("button", { name: "Select all suggested" }).click();
  assert.equal(await page.getByLabel("Pick Noon").isChecked(), true);
  assert.equal(await page.getByLabel("Pick Morning").isChecked(), false);

  const night = page.getByLabel("Year of Night");
  await night.fill("99");
  assert.equal(await night.getAttribute("aria-invalid"), "true");
  assert.equal(await page.getByLabel("Pick Night").isChecked(), false);
  await night.fill("1987");
  assert.equal(await page.getByLabel("Pick Night").isChecked(), true);
  await row("y1").getByRole("button", { name: "Use 1999" }).click();

  await page.getByRole("button", { name: "Save years" }).click();
  const batch = page.getByRole("dialog", { name: "Save these years" });
  await batch.getByRole("button", { name: "Change 3 albums" }).click();
  await batch.getByText("3 albums changed").waitFor();
  await batch.getByRole("button", { name: "Done" }).click();
  let now = await catalog();
  assert.deepEqual([now.y1.year, now.y2.year, now.y3.year], [1999, 2001, 1987]);

  await page.getByText("Years: 3 albums changed.").waitFor();
  await page.getByRole("button", { name: "Undo" }).click();
  await page.getByText("Put back 3 albums.").waitFor();
  now = await catalog();
  assert.deepEqual([now.y1.year, now.y2.year, now.y3.year], [null, null, null]);
  // Back in the list, Night no longer holds the year typed for the saved batch.
  await row("y3").getByText("Not found on MusicBrainz. Type it if you know it.").waitFor();
  assert.equal(await night.inputValue(), "");
  assert.equal(await page.getByLabel("Pick Night").isChecked(), false);
});

test("genres: a typed genre, and the one for all ticked, are saved and cleared with the ticks", TIMEOUT, async () => {
  await page.goto(`${program.origin}/clean-up?kind=missing_genre`);
  const quiet = page.getByLabel("Genre of Quiet");
  await page.locator('li[data-album="g1"]').getByText("Not found on MusicBrainz. Type one.").waitFor();
  await quiet.fill("Amb");
  assert.equal(await page.getByLabel("Pick Quiet").isChecked(), true);
  const forAll = page.getByLabel("One genre for the 1 ticked album:");
  await forAll.fill("Ambient");
  await page.getByRole("button", { name: "Use for all ticked" }).click();
  assert.equal(await quiet.inputValue(), "Ambient");
  await page.getByRole("button", { name: "Save genres" }).click();
  const batch = page.getByRole("dialog", { name: "Save these genres" });
  await batch.getByText("No genre").waitFor();
  await batch.getByRole("button", { name: "Change 1 album" }).click();
  await batch.getByText("1 album changed").waitFor();
  await batch.getByRole("button", { name: "Done" }).click();
  assert.equal((await catalog()).g1.genre, "Ambient");
  await page.getByRole("button", { name: "Undo" }).click();
  await page.getByText("Put back 1 album.").waitFor();
  await quiet.waitFor();
  assert.equal(await quiet.inputValue(), "");
  // Ticked again, the box for all ticked starts empty too.
  await quiet.fill("F");
  assert.equal(await forAll.inputValue(), "");
});

test("needs info and covers: the first suggestion's release and the search's first cover are used", TIMEOUT, async () => {
  await page.goto(`${program.origin}/clean-up?kind=needs_info`);
  await page.getByText("Looks like Harbor Lights by Nell, 2019 (93% match)").waitFor();
  await page.getByLabel("Pick Harbour Lihgts").check();
  await page.getByRole("button", { name: "Use these matches" }).click();
  const matches = page.getByRole("dialog", { name: "Use these matches" });
  await matches.getByText("Harbor Lights by Nell, 2019").waitFor();
  await matches.getByRole("button", { name: "Change 1 album" }).click();
  await matches.getByText("1 album changed").waitFor();
  await matches.getByRole("button", { name: "Done" }).click();
  assert.equal((await catalog()).n1.name, "Harbor Lights");

  await tab("No cover").click();
  await page.getByText("Suggested: Bare by Nell, 2010 (Apple Music)").waitFor();
  await page.getByRole("button", { name: "See the suggested cover of Bare bigger" }).click();
  const lightbox = page.getByRole("dialog", { name: "Bare · Nell" });
  await lightbox.getByText("From Apple Music: Bare by Nell, 2010").waitFor();
  await lightbox.click({ position: { x: 5, y: 5 } });
  await lightbox.waitFor({ state: "detached" });
  await page.locator('li[data-album="c1"]').getByRole("button", { name: "Choose" }).click();
  const choose = page.getByRole("dialog", { name: "Replace cover" });
  await choose.getByText("It rewrites 2 files", { exact: false }).waitFor();
  await choose.getByRole("button", { name: "Cancel" }).click();

  await page.getByText("Suggested: Bleak by Nell, 2010 (Apple Music)").waitFor();
  await page.getByRole("button", { name: "Select all found" }).click();
  await page.getByRole("button", { name: "Use these covers" }).click();
  const covers = page.getByRole("dialog", { name: "Use these 2 covers" });
  await covers.getByRole("table", { name: "Covers to save" }).waitFor();
  await covers.getByLabel("Include Bleak").uncheck();
  await covers.getByRole("button", { name: "Change 1 album" }).click();
  await covers.getByText("1 album changed").waitFor();
  assert.equal((await catalog()).c1.hasArt, true);
  assert.equal((await catalog()).c2.hasArt, false, "the row left out keeps no cover");
  assert.deepEqual((await sent("PUT")).filter((line) => line.includes("from-option")), [
    '/api/library/albums/c1/art/from-option {"source":"apple","key":"c1-a","embed":false}',
  ]);
  await covers.getByRole("button", { name: "Done" }).click();

  await page.goto(`${program.origin}/clean-up/musicbrainz`);
  await page.getByText("You picked this release on").waitFor();
  await page.getByText("Changed 2 titles, the album name and the year.").waitFor();
  await page.getByRole("button", { name: "Changes" }).click();
  await page.getByText("From Harbor Lights on MusicBrainz.").waitFor();
});

test("a small window: the covers dialog of a long one-word title keeps After and State inside it, and its backdrop dims the player too", TIMEOUT, async () => {
  const long = "Supercalifragilisticexpialidociouslylongwindedalbumtitlewithoutanyspaces";
  // The service's name for the album, which its cover search answers with, is the long one.
  await fake.control("catalog", { method: "POST", body: { albums: structuredClone(CATALOG).map((entry) => (entry.id === "c2" ? { ...entry, name: long } : entry)) } });
  await page.setViewportSize({ width: 700, height: 600 });
  try {
    await page.reload();
    await page.waitForFunction(() => window.sonvellaPlayer !== undefined && window.sonvellaRoutes !== undefined);
    await page.evaluate(async () => {
      const detail = await (await fetch("/api/library/albums/y1")).json();
      window.sonvellaPlayer.playTracks(detail.tracks, 0, { type: "album", id: detail.album.id });
    });
    const bar = page.getByRole("region", { name: "Player" });
    await bar.waitFor();
    await page.evaluate(() => window.sonvellaRoutes.go("/clean-up"));
    await tab("No cover").click();
    await page.getByText(`Suggested: ${long} by Nell, 2010 (Apple Music)`).waitFor();
    await page.getByRole("button", { name: "Select all found" }).click();
    await page.getByRole("button", { name: "Use these covers" }).click();
    const covers = page.getByRole("dialog", { name: /^Use (this cover|these \d covers)$/ });
    await covers.getByRole("table", { name: "Covers to save" }).waitFor();
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      await page.screenshot({ path: join(SHOTS, `clean-up-covers-700x600-${theme}.png`) });
    }
    await page.emulateMedia({ colorScheme: "light" });
    const fit = await covers.evaluate((dialog) => {
      const box = dialog.getBoundingClientRect();
      const wrap = dialog.querySelector(".batch-table-wrap");
      const right = (name) => [...dialog.querySelectorAll("th")].find((cell) => cell.textContent.trim() === name).getBoundingClientRect().right;
      return { sideways: wrap.scrollWidth - wrap.clientWidth, dialog: box.right, after: right("After"), state: right("State") };
    });
    assert.equal(fit.sideways, 0, "the table scrolls sideways");
    assert.ok(fit.after <= fit.dialog && fit.state <= fit.dialog, `After ends at ${fit.after}px and State at ${fit.state}px, the dialog at ${fit.dialog}px`);
    // What the pointer reaches over the player is the dialog's backdrop, not the player.
    const box = await bar.boundingBox();
    const covered = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("dialog.modal") != null, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
    assert.ok(covered, "the player bar shows over the dialog's backdrop");
    await covers.getByRole("button", { name: "Cancel" }).click();
  } finally {
    await page.evaluate(() => window.sonvellaPlayer?.clear());
    await page.setViewportSize({ width: 1280, height: 800 });
  }
});

test("Keep the better copies sends the offer's pairs and says what it freed", TIMEOUT, async () => {
  await page.goto(`${program.origin}/clean-up?kind=better_copies`);
  await page.getByRole("button", { name: "Keep the better copies" }).click();
  await page.getByText("Kept the FLAC copies of 1 song. 4.8 MB freed.").waitFor();
  assert.deepEqual(await sent("POST").then((lines) => lines.filter((line) => line.startsWith("/api/library/better-copies"))), [
    '/api/library/better-copies {"pairs":[{"keep":"c1t1","drop":"d1"}]}',
  ]);
});

test("Keep both hides the offer here and on the album's page", TIMEOUT, async () => {
  await page.goto(`${program.origin}/clean-up?kind=better_copies`);
  await page.getByText("Bare by Nell is here as MP3 and FLAC.", { exact: false }).waitFor();
  await page.getByRole("button", { name: "Keep both" }).click();
  await waitFor(async () => (await page.getByText("A better copy of a song you had").count()) === 0, "the offer to go");
  assert.deepEqual(await page.evaluate(() => JSON.parse(window.sonvellaSettings?.getItem("sonvella.betterCopies.kept"))), ["c1:d1"]);
  await page.goto(`${program.origin}/albums/c1?view=page`);
  await page.getByRole("heading", { name: "Bare" }).waitFor();
  await page.waitForLoadState("networkidle");
  assert.equal(await page.getByText("A better copy of a song you had").count(), 0);
});

// Last: the program goes on listing the emptied Kestle for a while after.
test("with no music at all: Nothing to check yet, with Upload music and Add a folder", TIMEOUT, async () => {
  await fake.control("catalog", { method: "POST", body: { albums: [] } });
  await fake.control("better-copies", { method: "POST", body: { albums: [] } });
  await fake.control("match-states", { method: "POST", body: {} });
  // The program answers the listing from what it last learnt of the Kestle until it looks again.
  const listed = () => page.evaluate(async () => (await (await fetch("/api/library/albums?sort=name&from=mine")).json()));
  await waitFor(async () => {
    const answer = await listed();
    return (Array.isArray(answer) ? answer : answer?.albums ?? [1]).length === 0;
  }, "the empty Kestle listed", 60_000);
  await page.goto(`${program.origin}/clean-up`);
  const nothing = page.getByRole("heading", { name: "Nothing to check yet" });
  await nothing.waitFor();
  assert.equal(await page.getByRole("link", { name: "Upload music" }).getAttribute("href"), "/upload");
  // The folder chooser answers nothing here (cancelled): the page stays as it was.
  await page.getByRole("button", { name: "Add a folder" }).click();
  await waitFor(async () => await page.getByRole("button", { name: "Add a folder" }).isEnabled(), "the chooser's answer");
  await page.getByRole("heading", { name: "Nothing to check yet" }).waitFor();
});
