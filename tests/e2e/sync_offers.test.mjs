// The Sync page's offer of the music picked before players had settings of their own: a player with
// nothing chosen is asked to bring back what of it is still in the library, "Bring it back" adds
// those items to the player and declines the offer for good. Runs under run_with_keyring.sh.
import assert from "node:assert/strict";
import { test } from "node:test";
import { launchBrowser, startProgram } from "./program.mjs";
import { artifactsOf, bus, shoot, syncWorld } from "./sync_world.mjs";

const artifacts = artifactsOf("sync_offers");
const itemPosts = (entries) =>
  entries.filter((entry) => entry.method === "POST" && /^\/api\/sync\/players\/[^/]+\/items$/.test(entry.path)).map((entry) => JSON.parse(entry.body));

test("a player with nothing chosen is offered the earlier selection and gets what is left of it", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await syncWorld("sonvella-sync-offers-");
  const { tone, track } = world;
  const file = tone("o1", 220, "flac");
  await world.catalog([
    { id: "alb-kept", name: "Kept", artist: "Ada Band", hasArt: false, year: 2001, tracks: [track("o1", "Up", 1, file)] },
    { id: "alb-other", name: "Other", artist: "Ada Band", hasArt: false, year: 2002, tracks: [track("o2", "Down", 1, file)] },
  ]);
  const program = await startProgram({ env: world.environment() });
  const browser = await launchBrowser({ colorScheme: "light", viewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.context.newPage();
    await page.goto(program.address);
    // The page looks for an older setup once, at its start: what it finds later is offered instead.
    await page.waitForFunction(() => window.sonvellaSettings && window.sonvellaSettings.getItem("sonvella.sync.migrated") !== null, null, { timeout: 60_000 });
    // The older setup's choice: one album still in the library, one gone, one artist gone.
    await page.evaluate(() =>
      window.sonvellaSettings.setItem("sonvella.sync.choice", JSON.stringify({ preset: "custom", albumIds: ["alb-kept", "alb-gone"], artistIds: ["ar-gone"], all: false })),
    );
    await page.goto(`${program.origin}/sync`);
    await page.getByLabel("Name").fill("Walkman");
    await page.getByRole("button", { name: "Add player" }).click();
    await page.getByRole("button", { name: "Got it" }).click();

    const offer = page.getByText("Bring back your earlier selection (1 album)?");
    await offer.waitFor({ timeout: 60_000 });
    await page.getByText("What you picked before players had their own settings, in this browser.").waitFor();
    await shoot(page, artifacts, "earlier-selection");
    await page.getByRole("button", { name: "Bring it back" }).click();

    await page.waitForFunction(() => document.querySelector(".sync-choice.is-active")?.textContent === "Choose music", null, { timeout: 60_000 });
    assert.deepEqual(itemPosts(await world.log()), [{ items: [{ kind: "album", id: "alb-kept" }] }]);
    assert.equal(await page.getByRole("checkbox", { name: /^Kept/ }).isChecked(), true);
    assert.deepEqual(
      await page.evaluate(() => [window.sonvellaSettings?.getItem("sonvella.sync.choice"), window.sonvellaSettings?.getItem("sonvella.sync.choice.dismissed")]),
      [null, "1"],
    );
  } finally {
    await browser.close();
    await program.stop();
    await world.remove();
  }
});
