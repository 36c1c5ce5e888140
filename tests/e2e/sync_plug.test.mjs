// A player's card as it comes and goes: a second tab waits while the first syncs, the eject
// reminder turns to "safe" when the card is gone, and the card plugged in again with new songs
// brings the prompt once. Runs under run_with_keyring.sh (the token lives in the Secret Service).
import assert from "node:assert/strict";
import { renameSync, statSync } from "node:fs";
import { test } from "node:test";
import { artifactsOf, bus, cardStatus, shoot, syncButton, syncWorld, withPlayerOnCard } from "./sync_world.mjs";

const artifacts = artifactsOf("sync_plug");
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test("a second tab waits for the sync, the card's leaving makes it safe, and its return with new songs asks once", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await syncWorld("sonvella-sync-plug-");
  const { tone, track, card } = world;
  const files = { a1: tone("a1", 220, "flac"), a2: tone("a2", 247, "mp3"), b1: tone("b1", 262, "flac"), b2: tone("b2", 294, "mp3") };
  const first = { id: "alb-first", name: "First", artist: "Ada Band", hasArt: false, year: 2001, tracks: [track("a1", "One", 1, files.a1), track("a2", "Two", 2, files.a2)] };
  const second = { id: "alb-second", name: "Second", artist: "Ada Band", hasArt: false, year: 2002, tracks: [track("b1", "Three", 1, files.b1), track("b2", "Four", 2, files.b2)] };
  await world.catalog([first]);
  // The first track copies in about half a minute: long enough to open another tab meanwhile.
  const slowly = Math.ceil(statSync(files.a1).size / 30);
  await withPlayerOnCard(world, async ({ browser, page, program }) => {

    // While this tab syncs (slowly), another tab of the program can't start one.
    await world.fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/stream/a1", actions: [{ trickle: slowly }] } });
    await (await syncButton(page)).click();
    await page.getByText(/^Copying \d+ of \d+$/).waitFor();
    const other = await browser.context.newPage();
    await other.goto(`${program.origin}/sync`);
    await other.getByText("Another sync is running.").waitFor();
    assert.equal(await other.locator(".sync-player .sync-actions").getByRole("button", { name: "Sync", exact: true }).isDisabled(), true);
    await shoot(other, artifacts, "another-tab");
    await page.getByRole("heading", { name: /^Synced/ }).waitFor({ timeout: 60_000 });
    await other.getByText("Another sync is running.").waitFor({ state: "detached" });
    await other.close();

    // Taken out after the sync: the reminder to eject turns to "safe to unplug".
    await page.getByRole("heading", { name: "Eject Walkman in Files" }).waitFor();
    await shoot(page, artifacts, "eject-waiting");
    renameSync(card, `${card}-away`);
    await page.getByText("Walkman is safe to unplug.").waitFor({ timeout: 15_000 });
    await shoot(page, artifacts, "eject-safe");
    await cardStatus(page, /^Not plugged in$/);

    // Two new songs, and the card back in: the player asks (it is set to ask) once.
    await world.catalog([first, second]);
    renameSync(`${card}-away`, card);
    const prompt = page.getByRole("alertdialog", { name: "Player connected" });
    await prompt.waitFor({ timeout: 15_000 });
    assert.equal(await prompt.locator("span").first().textContent(), "Walkman connected. 2 new songs. Sync now?");
    await shoot(page, artifacts, "connect-prompt");
    await prompt.getByRole("button", { name: "Not now" }).click();
    await pause(11_000); // two rounds of the card watcher
    assert.equal(await prompt.count(), 0);
  });
});
