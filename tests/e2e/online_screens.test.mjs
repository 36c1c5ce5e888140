// The put-online screens in headless Chromium against the real program, signed in to the fake
// Kestle (run under tests/shell/run_with_keyring.sh), over a scanned folder of two albums whose
// files the service partly holds: the add dialog on the computer place, the sidebar line and its
// queue while the worker sends (a chunk's answer held), stopping and clearing the queue, the near
// copy that waits for the user, the what-to-store choice, and an album added from its own page
// followed until it is online.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { renameSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "./fake_peer.mjs";
import { sqlite } from "./local_library.mjs";
import { requestsOf, sha256Of, until, writeAlbum, writeNoiseAlbum } from "./online_run.mjs";
import { layoutProblems } from "./page_checks.mjs";
import { keptFolders, launchBrowser, startProgram } from "./program.mjs";

const TIMEOUT = { timeout: 240_000 };
const SHOTS = join(dirname(fileURLToPath(import.meta.url)), "artifacts");
const kept = keptFolders("sonvella-online-screens-");
const music = join(kept.root, "music");
let dozen;
let pair;
let fake;
let program;
let browser;
let page;

const invoke = (name, value = {}) => page.evaluate(async ({ name, value }) => {
  const key = document.querySelector('meta[name="sonvella-invoke-key"]')?.content ?? window.sonvellaInvokeKey;
  const answer = await fetch(`/__ipc/${name}`, { method: "POST", headers: { "Content-Type": "application/json", "X-Sonvella-Invoke-Key": key }, body: JSON.stringify(value) });
  return { status: answer.status, body: await answer.text() };
}, { name, value });

/** Album `name` of `count` songs in music/{name in lower case}, its first song some 20 MiB of noise. */
function writeAlbumOpeningWithNoise(name, count, options) {
  const paths = writeAlbum(join(music, name.toLowerCase()), name, count, options);
  const noise = writeNoiseAlbum(join(kept.root, `noise-${name}`), name);
  execFileSync("metaflac", ["--remove-all-tags", `--set-tag=TITLE=${name} 1`, `--set-tag=ALBUM=${name}`, "--set-tag=ARTIST=Band",
    "--set-tag=ALBUMARTIST=Band", "--set-tag=TRACKNUMBER=1", noise]);
  renameSync(noise, paths[0]);
  return paths;
}

before(async () => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, "runs on a session bus with a keyring");
  // Its first song is some 20 MiB of noise, sent in several chunks: stopping while one is held
  // leaves an upload to give up.
  dozen = writeAlbumOpeningWithNoise("Dozen", 12);
  pair = writeAlbum(join(music, "pair"), "Pair", 2, { firstTone: 700 });
  fake = await startFakePeer("kestle");
  for (const [i, path] of [dozen[2], dozen[6]].entries())
    await fake.control("held", { method: "POST", body: { sha256: sha256Of(path), size: statSync(path).size, trackId: `held${i}`, albumId: "kd" } });
  program = await startProgram({
    env: { ...kept.env, SONVELLA_SERVER: fake.base, SONVELLA_DIALOG_ANSWERS: JSON.stringify([music]), DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS },
  });
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  page = await browser.context.newPage();
  await page.goto(program.address);
  await until("the library to open", async () => (await invoke("library_add_folder")).status === 200, { seconds: 30 });
  await until("the scan", async () => !JSON.parse((await invoke("library_status")).body).scanning &&
    sqlite({ home: kept.root }, "SELECT count(*) FROM tracks WHERE album_id != ''")[0][0] === 14, { seconds: 60 });
  // One song of Pair looks like one the Kestle holds: same album, number and about the same length.
  const [[duration]] = sqlite({ home: kept.root }, "SELECT duration FROM tracks WHERE path = ?", [pair[1]]);
  await fake.control("held", { method: "POST", body: {
    sha256: "f".repeat(64), size: 1, trackId: "near2", albumId: "kp", album: "Pair", title: "Pair 2", trackNo: 2, duration: duration + 1 } });
  const status = await page.evaluate(async () => (await fetch("/api/auth/signin", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ login: "ada", password: "correct horse" }),
  })).status);
  assert.equal(status, 200);
  await until("the two held songs linked", () => sqlite({ home: kept.root }, "SELECT count(*) FROM links")[0][0] === 2, { seconds: 60 });
}, { timeout: 180_000 });

after(async () => {
  await browser?.close();
  await program?.stop();
  await fake?.stop();
  kept.remove();
});

// Screenshots at both sizes, light and dark; with a dialog open everything behind it is covered on
// purpose, so only a page without one is checked for covered, overlapping or spilling elements.
async function screens(name) {
  const problems = [];
  const withDialog = (await page.getByRole("dialog").count()) > 0;
  for (const size of [{ width: 1280, height: 800 }, { width: 1024, height: 700 }]) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      if (!withDialog) problems.push(...(await layoutProblems(page)).map((problem) => `${size.width}x${size.height} ${theme}: ${problem}`));
      await page.screenshot({ path: join(SHOTS, `${name}-${size.width}x${size.height}-${theme}.png`) });
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: "light" });
  assert.deepEqual(problems, []);
}

const dialog = () => page.getByRole("dialog");

async function openAddEverything() {
  await page.goto(`${program.origin}/library?type=albums&place=computer`);
  await page.getByRole("button", { name: "Add to Kestle…" }).click();
  await dialog().getByRole("heading", { name: "Add everything on this computer to your Kestle" }).waitFor();
}

test("the add dialog sums up the computer, the choice of what to store is kept, and adding queues what is new", TIMEOUT, async () => {
  await fake.control("uploads/quota", { method: "POST", body: { bytes: 1000 } });
  await fake.control("reset", { method: "POST" });
  // The answer to the first chunk of the 20 MiB song is held; the small songs before it go through.
  await fake.control("uploads/fault", { method: "POST", body: { action: "hold", partial: true } });
  // The summary's answer waits until the dialog has said that it is looking.
  let answerSummary;
  const asked = new Promise((resolve) => { answerSummary = resolve; });
  await page.route("**/__ipc/online_summary", async (route) => {
    await asked;
    await route.continue();
  });
  await openAddEverything();
  await dialog().getByText("Looking at the files…").waitFor();
  answerSummary();
  await dialog().getByText(/^2 albums, 14 songs\. Up to \d+(\.\d)? MB to upload\.$/).waitFor();
  await page.unroute("**/__ipc/online_summary");
  assert.equal(await dialog().getByText("Looking at the files…").count(), 0);
  await dialog().getByText("2 songs already in your Kestle.", { exact: true }).waitFor();
  await dialog().getByText("Songs already in your Kestle are linked, not uploaded again. Your files stay as they are.").waitFor();
  await dialog().getByText(/^That's more than the \d+(\.\d)? [KM]?B you have left\. What fits goes in; the rest waits until there's room\.$/).waitFor();

  await dialog().getByLabel(/Smaller files \(AAC 256\)/).check();
  await dialog().getByText("Converting to a smaller format is permanent: Sonvella keeps only the smaller file, so keep your originals somewhere else.").waitFor();
  assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.upload.convert")), "aac");
  await screens("online-add");
  await dialog().getByLabel(/Keep originals/).check();
  assert.equal(await page.getByText(/Converting to a smaller format is permanent/).count(), 0);
  assert.equal(await page.evaluate(() => window.sonvellaSettings?.getItem("sonvella.upload.convert")), null);

  await fake.control("uploads/quota", { method: "POST", body: { bytes: null } });
  await dialog().getByRole("button", { name: "Add to Kestle" }).click();
  await page.getByText("Adding 12 songs to your Kestle").waitFor();
  await openAddEverything();
  const main = dialog().getByRole("button", { name: "Nothing new to add" });
  await main.waitFor();
  assert.equal(await main.isDisabled(), true);
  await dialog().getByRole("button", { name: "Cancel" }).click();
});

test("while a song is sent the sidebar and its queue say so, and stopping clears the queue", TIMEOUT, async () => {
  // The line stands in the sidebar's bottom section, with the storage meter.
  const line = page.locator(".sidebar-bottom").getByRole("button", { name: /^Adding to your Kestle · \d+ songs? to go$/ });
  await line.waitFor({ timeout: 60_000 });
  await screens("online-sidebar-line");
  await line.click();
  await dialog().getByText(/^Adding to your Kestle: Dozen, Dozen 1 \(\d+%\)$/).waitFor({ timeout: 60_000 });
  await screens("online-queue");
  const [sending] = (await fake.control("uploads")).filter((upload) => !upload.done && !upload.deleted);
  assert.ok(sending && sending.offset > 0 && sending.offset < sending.length, JSON.stringify(sending));
  await dialog().getByRole("button", { name: "Stop and clear the list" }).click();
  await until("the queue emptied", async () => JSON.parse((await invoke("online_status")).body).waiting === 0);
  // The worker learns of it once the held chunk's answer comes, and gives the upload up.
  await fake.control("uploads/release", { method: "POST" });
  await until("the upload given up", async () =>
    requestsOf(await fake.control("log"), "DELETE", `/api/uploads/${sending.id}`).length === 1, { seconds: 60 });
  assert.equal((await fake.control("uploads")).find((upload) => upload.id === sending.id).deleted, true);
  await dialog().getByText("Everything you chose is in your Kestle.").waitFor({ timeout: 60_000 });
  await dialog().getByRole("button", { name: "Done" }).click();
  const left = JSON.parse((await invoke("online_status")).body);
  assert.deepEqual([left.waiting, left.current], [0, null]);
});

test("a near copy waits for the user: the queue names it, and its album offers to link it", TIMEOUT, async () => {
  await openAddEverything();
  await dialog().getByRole("button", { name: "Add to Kestle" }).click();
  const line = page.getByRole("button", { name: "Adding to your Kestle needs you" });
  await line.waitFor({ timeout: 120_000 });
  await line.click();
  await dialog().getByText("Pair: 1 song look like songs already in your Kestle: choose on the album").waitFor();
  await dialog().getByRole("button", { name: "Done" }).click();

  const albumId = sqlite({ home: kept.root }, "SELECT DISTINCT album_id FROM tracks WHERE album = 'Pair'")[0][0];
  await page.goto(`${program.origin}/albums/${encodeURIComponent(albumId)}`);
  await page.getByText(/^Some songs look like ones already in your Kestle/).waitFor();
  await screens("online-album");
  // The album's check after the link may come while the page is still here (the program tells it
  // at once) or when it comes back to the album, so the wait starts before the link.
  const checked = page.waitForResponse(async (response) => response.url().endsWith("/__ipc/online_summary")
    && JSON.parse(response.request().postData()).selection.albums?.[0] === albumId
    && JSON.parse(await response.text()).toSend === 0, { timeout: 90_000 });
  await page.getByRole("button", { name: "Link them" }).click();
  await until("the near copy linked", () => sqlite({ home: kept.root },
    "SELECT count(*) FROM links l JOIN tracks t ON t.id = l.track_id WHERE t.path = ?", [pair[1]])[0][0] === 1, { seconds: 60 });

  // Linked, the near copy has nothing left to add: its bytes differ from the Kestle's (so the album
  // can't be removed keeping only the Kestle's copy), yet neither the album's header nor its menu
  // offers to add it, as the add dialog would have nothing new to send. Asked once the album's
  // check has answered, which is when an offer would show.
  await page.locator(".sidebar").getByRole("link", { name: "Albums", exact: true }).click();
  await page.locator(".album-card-name").getByText("Pair", { exact: true }).click();
  await page.getByRole("heading", { name: "Pair", level: 2 }).waitFor();
  await checked;
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await page.getByRole("button", { name: /to Kestle$/ }).count(), 0);
  await page.getByRole("button", { name: "More for Pair", exact: true }).click();
  await page.getByRole("menu").waitFor();
  assert.equal(await page.getByRole("menu").getByRole("menuitem", { name: /to Kestle$/ }).count(), 0);
  await screens("online-album-linked");
  await page.keyboard.press("Escape");
});

test("an album on this computer added from its page shows its line while it goes online, and none once it is there", TIMEOUT, async () => {
  // A new album whose first song is the 20 MiB of noise, so that its first chunk can be held.
  writeAlbumOpeningWithNoise("Trio", 3, { firstTone: 900 });
  assert.equal((await invoke("library_rescan")).status, 200);
  await until("Trio scanned", () => sqlite({ home: kept.root }, "SELECT count(*) FROM tracks WHERE album = 'Trio'")[0][0] === 3, { seconds: 60 });
  await fake.control("uploads/fault", { method: "POST", body: { action: "hold", partial: true } });

  // As a user goes: the sidebar's albums, the album, and its menu.
  await page.locator(".sidebar").getByRole("link", { name: "Albums", exact: true }).click();
  await page.locator(".album-card-name").getByText("Trio", { exact: true }).click();
  await page.getByRole("heading", { name: "Trio", level: 2 }).waitFor();
  await page.getByRole("button", { name: "Add to Kestle", exact: true }).waitFor({ timeout: 30_000 });
  await page.getByRole("button", { name: "More for Trio", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Add to Kestle", exact: true }).click();
  await dialog().getByText(/^3 songs\. Up to \d+(\.\d)? MB to upload\.$/).waitFor();
  await dialog().getByRole("button", { name: "Add to Kestle" }).click();
  await page.getByText("Adding 3 songs to your Kestle").waitFor();

  // While its first song is sent: the album's line with the file's percent, the sidebar's line, and
  // no offer to add what is on its way.
  const line = page.locator(".album-page").getByRole("status").filter({ hasText: "Kestle" });
  await line.getByText(/^Adding to your Kestle: Trio 1, ([1-9]\d?)%$/).waitFor({ timeout: 60_000 });
  await page.getByRole("button", { name: /^Adding to your Kestle · \d+ songs? to go$/ }).waitFor();
  await until("the add button gone", async () => (await page.getByRole("button", { name: /to Kestle$/ }).count()) === 0, { seconds: 30 });
  await screens("online-album-sending");

  // Once the chunk's answer comes the rest goes through: no line, no sidebar line, nothing to add.
  await fake.control("uploads/release", { method: "POST" });
  await until("Trio online", () => sqlite({ home: kept.root },
    "SELECT count(*) FROM links l JOIN tracks t ON t.id = l.track_id WHERE t.album = 'Trio'")[0][0] === 3, { seconds: 90 });
  await line.waitFor({ state: "detached", timeout: 30_000 });
  await page.getByRole("button", { name: /^Adding to your Kestle/ }).waitFor({ state: "detached", timeout: 30_000 });
  await page.getByRole("button", { name: "More for Trio", exact: true }).click();
  assert.equal(await page.getByRole("menu").getByRole("menuitem", { name: /to Kestle$/ }).count(), 0);
  await page.keyboard.press("Escape");
  assert.equal(await page.getByRole("button", { name: /to Kestle$/ }).count(), 0);
});
