// A card sync when things go wrong or the user stops it: a plan the service fails to make shows its
// error on the card and in the sidebar; a song smaller than the page's copy calls still moves the
// counters while it copies; Stop ends a copy whose service stalls in the middle of a song; and Stop
// on a first sync frees the card at once, without asking about the card it just wrote to. Sync pressed
// twice starts one sync and speaks of no other, and a card waiting to be ejected is never called
// safe to unplug while the program is stopped, and still waits to be ejected once it starts again.
// Runs under run_with_keyring.sh (the token lives in the Secret Service).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startProgram, waitFor } from "./program.mjs";
import { artifactsOf, bus, shoot, streamGets, syncButton, syncWorld, withPlayerOnCard } from "./sync_world.mjs";

const artifacts = artifactsOf("sync_faults");
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A world whose library holds one song of white noise, `seconds` long (noise doesn't compress). */
async function noiseWorld(prefix, seconds) {
  const world = await syncWorld(prefix);
  const file = join(world.audio, "r1.flac");
  const wav = join(world.audio, "r1.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", String(seconds), "whitenoise"]);
  execFileSync("flac", ["-s", "-f", "-o", file, wav]);
  await world.catalog([{ id: "alb-r", name: "Rain", artist: "Ada Band", hasArt: false, year: 2001, tracks: [{ ...world.track("r1", "Drops", 1, file), duration: seconds }] }]);
  return { ...world, file };
}

const sideTexts = (page) => page.locator(".sync-side-line .sync-side-text").allTextContents();
const stream = (world, action) => world.fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/stream/r1", actions: [action] } });

/** Holds `check` true every 200 ms for `ms`, failing with `what` the first time it isn't. */
async function holds(ms, what, check) {
  for (const end = Date.now() + ms; Date.now() < end; await pause(200)) assert.ok(await check(), what);
}

const waitForStreamAsked = (world) => waitFor(async () => streamGets(await world.log()).includes("r1"), "the song to be asked for");

test("a plan the service fails to make: Sync stays off with the plan's error on the card, and the sidebar says the count failed", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await noiseWorld("sonvella-sync-plan-error-", 1);
  await withPlayerOnCard(world, async ({ page, program }) => {
    const failure = { status: 500, body: JSON.stringify({ error: "The plan couldn’t be made." }) };
    await world.fake.control("faults", { method: "POST", body: { method: "POST", prefix: "/api/sync/players/", actions: Array.from({ length: 200 }, () => failure) } });
    await page.goto(`${program.origin}/`);
    await page.getByRole("complementary", { name: "Navigation" }).getByRole("link", { name: "Sync to player" }).click();
    const card = page.locator(".sync-player");
    const error = card.locator(".form-error", { hasText: "The plan couldn’t be made." });
    await error.waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => [...document.querySelectorAll(".sync-side-line .sync-side-text")].some((text) => text.textContent === "Couldn’t check for changes"), null, { timeout: 30_000 });
    // The plan is asked for again at every watcher round; what the card and the sidebar say holds.
    await holds(12_000, "the plan's error stays on the card with Sync off, and the sidebar says the count failed", async () =>
      (await error.isVisible()) &&
      (await card.getByRole("button", { name: "Sync", exact: true }).isDisabled()) &&
      (await sideTexts(page)).includes("Couldn’t check for changes"));
    assert.equal(await card.getByTestId("plan-totals").count(), 0, "a failed plan says nothing of what was chosen");
    await shoot(page, artifacts, "plan-error");
    await world.fake.control("faults", { method: "DELETE" });
    await syncButton(page);
    await page.waitForFunction(() => [...document.querySelectorAll(".sync-side-line .sync-side-text")].some((text) => text.textContent === "1 new"), null, { timeout: 30_000 });
    assert.equal(await error.count(), 0);
  });
});

test("a song smaller than a copy call moves the counters while it copies", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await noiseWorld("sonvella-sync-counters-", 60);
  const size = statSync(world.file).size;
  assert.ok(size > 2 << 20 && size < 8 << 20, `the song has ${size} bytes`);
  await withPlayerOnCard(world, async ({ page }) => {
    await stream(world, { trickle: Math.ceil(size / 15) });
    await (await syncButton(page)).click();
    await page.getByTestId("sync-headline").getByText("Copying 1 of 1").waitFor({ timeout: 30_000 });
    // Bytes counted while the song is still coming, not all at once when it is done.
    await page.waitForFunction(() => {
      const report = document.querySelector(".sync-progress")?.textContent ?? "";
      const counted = /0 of 1 file · ([\d.,]+ [KMG]?B) of about ([\d.,]+ [KMG]?B)/.exec(report);
      return counted !== null && counted[1] !== "0 B" && counted[1] !== counted[2];
    }, null, { timeout: 30_000 });
    await page.getByRole("heading", { name: /^Synced/ }).waitFor({ timeout: 60_000 });
  });
});

test("Stop while the service stalls in the middle of a song ends the copy at once", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await noiseWorld("sonvella-sync-stall-", 20);
  await withPlayerOnCard(world, async ({ page }) => {
    await stream(world, { stallAfter: 300_000 });
    await (await syncButton(page)).click();
    await waitForStreamAsked(world);
    await pause(1500);
    const stopAt = Date.now();
    await page.locator(".sync-progress").getByRole("button", { name: "Stop" }).click();
    await page.getByRole("heading", { name: /^Stopped/ }).waitFor({ timeout: 60_000 });
    const took = Date.now() - stopAt;
    console.log(`Stop took ${took} ms while the service sent nothing more`);
    assert.ok(took < 3000, `Stop took ${took} ms`);
    assert.equal(existsSync(join(world.card, "Music/Ada Band/Rain/01 Drops.flac")), false);
  });
});

test("Stop on a first sync frees the card at once, and the card just stopped isn't offered again", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await noiseWorld("sonvella-sync-first-stop-", 20);
  const size = statSync(world.file).size;
  await withPlayerOnCard(world, async ({ page }) => {
    await stream(world, { trickle: Math.ceil(size / 30) });
    // The plan takes its time, so the page looks at the card while the sync starts, before the
    // sync has written anything on it.
    await world.fake.control("faults", { method: "POST", body: { method: "POST", prefix: "/api/sync/players/", actions: [{ delayMs: 7000 }] } });
    await (await syncButton(page)).click();
    await page.getByTestId("sync-headline").getByText("Copying 1 of 1").waitFor({ timeout: 30_000 });
    await waitForStreamAsked(world);
    await pause(1000);
    await page.locator(".sync-progress").getByRole("button", { name: "Stop" }).click();
    await page.getByRole("heading", { name: /^Stopped/ }).waitFor({ timeout: 30_000 });
    // Over the next watcher rounds: Sync and Change card stay free, and nothing asks to sync.
    const card = page.locator(".sync-player");
    await holds(12_000, "the card stays free, with no prompt and no other sync", async () =>
      (await card.getByRole("button", { name: "Sync", exact: true }).isEnabled()) &&
      (await card.getByRole("button", { name: "Change card" }).isEnabled()) &&
      (await page.getByText("Another sync is running.").count()) === 0 &&
      (await page.getByText(/Sync now\?/).count()) === 0);
  });
});

test("Sync pressed twice starts one sync and says nothing of another; with the program stopped, and started again, the card still waits to be ejected", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await noiseWorld("sonvella-sync-twice-", 1);
  await withPlayerOnCard(world, async (held) => {
    const { page, program } = held;
    await syncButton(page);
    // Everything the page says from the presses on, however briefly it shows.
    await page.evaluate(() => {
      window.__said = new Set();
      const note = () => window.__said.add(document.body.innerText);
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.evaluate(() => {
      const sync = [...document.querySelectorAll(".sync-player .sync-actions button")].find((button) => button.textContent === "Sync");
      sync.click();
      sync.click();
    });
    await page.getByRole("heading", { name: /^Synced/ }).waitFor({ timeout: 60_000 });
    const said = await page.evaluate(() => [...window.__said].join("\n"));
    for (const text of ["Another sync is running.", "A sync is running in another Sonvella tab."]) assert.ok(!said.includes(text), `the page said "${text}"`);
    assert.equal(streamGets(await world.log()).filter((id) => id === "r1").length, 1, "the song was copied once");
    await syncButton(page);
    await page.waitForFunction(() => [...document.querySelectorAll(".sync-side-line .sync-side-text")].some((text) => text.textContent === "Eject in Files"), null, { timeout: 30_000 });

    // The reminder is in the program's keeping (as it is within a second of the sync's end).
    const keptFile = join(world.environment().XDG_DATA_HOME, "sonvella", "page-settings.json");
    await waitFor(() => existsSync(keptFile) && /sonvella\.sync\.eject/.test(readFileSync(keptFile, "utf8")), "the reminder in the program's file");

    // The program is stopped with the card still mounted: its silence is no sign that the card left.
    // The tab either still asks for the card to be ejected or, once it has found that its run ended,
    // says that instead of the library: never that the card is safe to unplug.
    await program.stop();
    await holds(12_000, "the sidebar still asks for the card to be ejected (or the tab says its run ended), and nothing calls it safe to unplug", async () => {
      const shown = await page.evaluate(() => document.body.innerText);
      const texts = await sideTexts(page);
      return !shown.includes("Safe to unplug") && (texts.includes("Eject in Files") || shown.includes("This tab belongs to an earlier run of Sonvella."));
    });
    await shoot(page, artifacts, "program-stopped");

    // Started again with the card still mounted: the reminder is there in the new run's page.
    held.program = await startProgram({ env: world.environment() });
    const again = await held.browser.context.newPage();
    await again.goto(held.program.address);
    await again.waitForFunction(() => [...document.querySelectorAll(".sync-side-line .sync-side-text")].some((text) => text.textContent === "Eject in Files"), null, { timeout: 30_000 });
    assert.ok(!(await sideTexts(again)).includes("Up to date"), "the synced card called up to date");
  });
});
