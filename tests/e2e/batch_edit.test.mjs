// Editing many albums at once in headless Chromium against the real program and the fake Kestle
// service (run under tests/shell/run_with_keyring.sh): ten albums picked on the library page get a
// new year; the batch is stopped while the 4th saves, "Save the rest" does the other six, and one
// Undo puts all ten back as they were in the fake. Then an artist renamed from the clean-up page
// whose second song the service refuses leaves the fake as it was.
import assert from "node:assert/strict";
import { after, before, beforeEach, test } from "node:test";
import { waitFor } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 240_000 };
let session;
let fake;
let program;
let page;

const pad = (n) => String(n).padStart(2, "0");
const song = (album, n, artist) => ({ id: `${album}t${n}`, title: `Song ${n}`, trackNo: n, discNo: 1, suffix: "flac", size: 1000, duration: 200, artist });
const CATALOG = Array.from({ length: 10 }, (_, i) => ({
  id: `k${pad(i + 1)}`, name: `Album ${pad(i + 1)}`, artist: "Wren", year: 2001 + i, genre: "Folk", hasArt: true,
  tracks: [song(`k${pad(i + 1)}`, 1, "Wren"), song(`k${pad(i + 1)}`, 2, "Wren")],
}));

const catalog = () => fake.control("catalog");
const albumEdits = async () => (await fake.control("log")).filter((entry) => entry.method === "PATCH");

before(async () => {
  session = await startSignedIn({ browser: { viewport: { width: 1280, height: 800 } } });
  ({ fake, program, page } = session);
});

beforeEach(async () => {
  await fake.control("catalog", { method: "POST", body: { albums: structuredClone(CATALOG) } });
  await fake.control("reset", { method: "POST" });
});

after(async () => {
  await session?.stop();
});

test("ten albums: stopped after the 4th, the rest saved, one Undo puts all ten back", TIMEOUT, async () => {
  const start = await catalog();
  await page.goto(`${program.origin}/library?type=albums&place=kestle`);
  await page.getByRole("button", { name: "Select", exact: true }).click();
  await page.getByText("Pick the albums to edit").waitFor();
  await page.getByRole("button", { name: "Select all" }).click();
  await page.getByText("10 albums picked").waitFor();
  await page.getByRole("button", { name: "Edit", exact: true }).click();

  const form = page.getByRole("dialog", { name: "Edit 10 albums" });
  await form.getByLabel("Year", { exact: true }).fill("1999");
  await form.getByText("10 albums will change").waitFor();
  await form.getByRole("button", { name: "Review changes" }).click();

  // The 4th album's save is held until Stop has been pressed, so Stop comes while it is being saved
  // however slowly the page runs.
  await fake.control("faults", { method: "POST", body: { method: "PATCH", path: "/api/library/albums/k04", actions: [{ hold: "k04" }] } });
  const batch = page.getByRole("dialog", { name: "Edit 10 albums" });
  await batch.getByText("Changes in your Kestle only.").waitFor();
  await batch.getByRole("button", { name: "Change 10 albums" }).click();
  await batch.getByText("Saving 4 of 10").waitFor();
  await batch.getByRole("button", { name: "Stop" }).click();
  await fake.control("release", { method: "POST", body: { name: "k04" } });
  await batch.getByText("Stopped: 4 of 10 albums changed").waitFor();
  await batch.getByText("6 weren't started, so they stay as before.").waitFor();
  assert.deepEqual((await catalog()).map((album) => album.year), [1999, 1999, 1999, 1999, 2005, 2006, 2007, 2008, 2009, 2010]);

  await batch.getByRole("button", { name: "Save the rest" }).click();
  await batch.getByText("10 albums changed").waitFor();
  assert.ok((await catalog()).every((album) => album.year === 1999));
  assert.equal((await albumEdits()).length, 10);

  await batch.getByRole("button", { name: "Undo" }).click();
  await page.getByText("Put back 10 albums.").waitFor();
  assert.equal(await batch.count(), 0, "the dialog closes after the undo");
  await waitFor(async () => (await page.getByRole("button", { name: "Stop picking" }).count()) === 0, "picking to end with the undo");
  assert.deepEqual(await catalog(), start);
  // Put back one after another: no two requests of the batch overlap.
  const edits = await albumEdits();
  assert.equal(edits.length, 20);
  for (let i = 1; i < edits.length; i++) assert.ok(edits[i].start >= edits[i - 1].end, `edit ${i} waits for the one before`);
});
test("a rename of an artist whose second song the service refuses leaves the fake as it was", TIMEOUT, async () => {
  const spelled = structuredClone(CATALOG.slice(0, 3));
  spelled[0].artist = "The Wren";
  for (const track of spelled[0].tracks) track.artist = "The Wren";
  await fake.control("catalog", { method: "POST", body: { albums: spelled } });
  await fake.control("spellings", { method: "POST", body: { Wren: "Wren" } });
  const start = await catalog();
  await fake.control("faults", { method: "POST", body: { method: "PATCH", path: "/api/library/tracks/k01t2",
    actions: [{ status: 500, body: JSON.stringify({ error: "The disk is full" }) }] } });

  await page.goto(`${program.origin}/clean-up?kind=artist_spellings`);
  await page.getByRole("heading", { name: "One artist under more than one name" }).waitFor();
  await page.getByLabel("Pick Wren").check();
  await page.getByRole("button", { name: "Use these names" }).click();
  const batch = page.getByRole("dialog", { name: "Use these names" });
  await batch.getByRole("button", { name: "Change 1 album" }).click();
  await batch.getByText("1 album couldn't be changed").waitFor();
  await batch.getByText("The disk is full").waitFor();
  assert.deepEqual(await catalog(), start);
  const sent = (await fake.control("log")).filter((entry) => entry.method === "PATCH").map((entry) => `${entry.path} ${entry.body}`);
  assert.deepEqual(sent, [
    '/api/library/albums/k01 {"albumArtist":"Wren"}',
    '/api/library/tracks/k01t1 {"artist":"Wren"}',
    '/api/library/tracks/k01t2 {"artist":"Wren"}',
    '/api/library/tracks/k01t1 {"artist":"The Wren"}',
    '/api/library/albums/k01 {"albumArtist":"The Wren"}',
  ]);
  await waitFor(async () => (await batch.getByRole("button", { name: "Done" }).count()) > 0, "the finished dialog");
});
