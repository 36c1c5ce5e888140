// Syncing a player's memory card from the page: the real program signed in to the fake Kestle
// service (the token lives in the Secret Service, so this runs under run_with_keyring.sh), headless
// Chromium, real FLAC and MP3 files, and a temporary folder listed as a removable drive.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, startProgram } from "./program.mjs";
import { addPlayerWithCard, artifactsOf, bus, cardFiles, cardStatus, sha256, shoot as shootInto, streamGets, syncButton, syncWorld } from "./sync_world.mjs";

const artifacts = artifactsOf("sync");
const shoot = (page, name) => shootInto(page, artifacts, name);

let world;
let card;
let files;
let track;
const firstCatalog = () => [
  { id: "alb-dawn", name: "Dawn", artist: "Ada Band", hasArt: true, year: 2001, tracks: [track("d1", "Early", 1, files.d1), track("d2", "Light", 2, files.d2)] },
  { id: "alb-dusk", name: "Dusk", artist: "Bo Trio", hasArt: false, year: 2003, tracks: [track("k1", "Late", 1, files.k1), track("k2", "Who: Me?", 2, files.k2)] },
  { id: "alb-noon", name: "Noon", artist: "Cy", hasArt: true, year: 2005, tracks: [track("n1", "High", 1, files.n1), track("n2", "Sun", 2, files.n2)] },
];

before(async () => {
  if (!bus) return;
  world = await syncWorld("sonvella-sync-");
  ({ card, track } = world);
  const tone = world.tone;
  files = {
    d1: tone("d1", 220, "flac"),
    d2: tone("d2", 247, "flac"),
    k1: tone("k1", 262, "mp3"),
    k2: tone("k2", 294, "mp3"),
    n1: tone("n1", 330, "flac"),
    n2: tone("n2", 349, "flac"),
    k1b: tone("k1b", 392, "mp3"),
    e1: tone("e1", 440, "flac"),
  };
  await world.catalog(firstCatalog());
  mkdirSync(join(card, "Music/Mine"), { recursive: true });
  writeFileSync(join(card, "Music/Mine/own.mp3"), "the user's own song");
  writeFileSync(join(card, "notes.txt"), "the user's notes");
  mkdirSync(join(card, "Music/Cy/Noon"), { recursive: true });
  writeFileSync(join(card, "Music/Cy/Noon/cover.jpg"), "a different file the user put here");
});

after(async () => {
  await world?.remove();
});

test("a player is added, its card chosen and synced, then synced again after the catalog changed", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const program = await startProgram({ env: world.environment() });
  const browser = await launchBrowser({ colorScheme: "light", viewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.context.newPage();
    await page.goto(program.address);
    // The sidebar's line for the player says what the page says: a card found, nothing chosen yet,
    // then the songs a sync would add.
    const sideLine = page.locator(".sync-side-line").filter({ hasText: "Walkman" });
    const sideText = async (pattern) => {
      await page.waitForFunction((source) => [...document.querySelectorAll(".sync-side-line .sync-side-text")].some((text) => new RegExp(source).test(text.textContent)), pattern.source);
      return sideLine.locator(".sync-side-text").textContent();
    };
    await addPlayerWithCard(page, program.origin, "Walkman", {
      onScreen: async (name) => {
        if (name === "add-player") {
          // Asked for before any player is added, the walkthrough names the chooser's button.
          await page.getByRole("button", { name: "How to connect a player" }).click();
          await page.getByRole("heading", { name: "Connect your player" }).waitFor();
          await page.getByText("Click Choose card, pick the card itself in the sidebar, not a folder on it, then Select.").waitFor();
        }
        if (name !== "card-chosen") return shoot(page, name);
        assert.equal(await cardStatus(page, /^Card found/), "Card found, not synced yet");
        assert.equal(await sideText(/^(Nothing chosen|Up to date)$/), "Nothing chosen");
        assert.equal(await page.getByTestId("plan-totals").textContent(), "Nothing chosen yet");
        await shoot(page, "card-chosen");
      },
    });
    assert.equal(await cardStatus(page, /Card found, not synced yet|Connected/), "Card found, not synced yet");
    await page.getByTestId("pending-changes").waitFor();
    const adds = (await page.getByTestId("pending-changes").textContent()).match(/^Adds (\d+) songs/)[1];
    assert.equal(await sideText(/ new$/), `${adds} new`);

    // The first track trickles, so the progress can be seen.
    await world.fake.control("reset", { method: "POST" });
    await world.fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/stream/d1", actions: [{ trickle: 40_000 }] } });
    await (await syncButton(page)).click();
    await page.getByText(/^Copying \d+ of \d+$/).waitFor();
    await shoot(page, "copying");
    await page.getByRole("heading", { name: /Done, with some files left out/ }).waitFor({ timeout: 60_000 });
    await page.getByRole("heading", { name: "Eject Walkman in Files" }).waitFor();
    assert.ok(await page.getByText("Click ⏏ next to “WALKMAN” in the Files sidebar.").isVisible());
    await page.getByRole("button", { name: /files? left out/ }).click();
    await shoot(page, "first-result");

    const leftOut = await page.locator(".sync-left-out").textContent();
    assert.match(leftOut, /Music\/Bo Trio\/Dusk\/02 Who: Me\?\.mp3 ?Sonvella can’t write a file with this name\./);
    assert.match(leftOut, /Music\/Cy\/Noon\/cover\.jpg ?A different file is already here\. Sonvella left it alone\./);
    assert.ok(await page.getByText("1 file Sonvella didn’t put there is in the way. Move or rename it in Files, then sync again.").isVisible());

    // The card holds the service's bytes, the user's files as they were, and a manifest that tells the truth.
    const expected = {
      "Music/Ada Band/Dawn/01 Early.flac": files.d1,
      "Music/Ada Band/Dawn/02 Light.flac": files.d2,
      "Music/Bo Trio/Dusk/01 Late.mp3": files.k1,
      "Music/Cy/Noon/01 High.flac": files.n1,
      "Music/Cy/Noon/02 Sun.flac": files.n2,
    };
    for (const [path, source] of Object.entries(expected)) assert.equal(sha256(join(card, path)), sha256(source), path);
    for (const path of Object.keys(expected).filter((path) => path.endsWith(".flac"))) execFileSync("flac", ["-t", "-s", join(card, path)]);
    assert.equal(readFileSync(join(card, "Music/Mine/own.mp3"), "utf8"), "the user's own song");
    assert.equal(readFileSync(join(card, "notes.txt"), "utf8"), "the user's notes");
    assert.equal(readFileSync(join(card, "Music/Cy/Noon/cover.jpg"), "utf8"), "a different file the user put here");
    assert.deepEqual(cardFiles(card).filter((path) => path.includes(".sonvella-swap")), []);
    const manifest = JSON.parse(readFileSync(join(card, ".sonvella/sync.json"), "utf8"));
    assert.deepEqual(Object.keys(manifest.tracks).sort(), ["d1", "d2", "k1", "n1", "n2"]);
    for (const entry of [...Object.values(manifest.tracks), ...Object.values(manifest.covers)]) assert.equal(entry.size, statSync(join(card, entry.path)).size, entry.path);
    assert.deepEqual(manifest.pending, []);

    const runs = (await world.log()).filter((entry) => entry.method === "POST" && /^\/api\/sync\/players\/[^/]+\/runs$/.test(entry.path));
    assert.equal(runs.length, 1);
    assert.equal(Object.keys(JSON.parse(runs[0].body)).length, 14);

    // The catalog changes: Dawn goes, Evening comes, Late has new bytes.
    const [, dusk, noon] = firstCatalog();
    dusk.tracks[0] = track("k1", "Late", 1, files.k1b);
    const evening = { id: "alb-eve", name: "Evening", artist: "Ada Band", hasArt: false, year: 2010, tracks: [track("e1", "Glow", 1, files.e1)] };
    await world.catalog([dusk, noon, evening]);
    await world.fake.control("reset", { method: "POST" });
    await page.getByRole("button", { name: "I ejected it" }).click();
    await page.reload();
    await cardStatus(page, /^Connected$/);
    const again = await syncButton(page);
    await shoot(page, "before-second-sync");
    await again.click();
    await page.getByRole("heading", { name: /Done, with some files left out/ }).waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => /1 updated/.test(document.querySelector("[data-testid=sync-counts]")?.textContent ?? ""));
    const counts = await page.getByTestId("sync-counts").textContent();
    assert.match(counts, /^1 copied, 1 updated, 3 removed, 2 already there\./);
    assert.deepEqual(streamGets(await world.log()).sort(), ["e1", "k1"]);
    assert.equal(sha256(join(card, "Music/Bo Trio/Dusk/01 Late.mp3")), sha256(files.k1b));
    assert.equal(existsSync(join(card, "Music/Ada Band/Dawn")), false);
    assert.equal(readFileSync(join(card, "Music/Mine/own.mp3"), "utf8"), "the user's own song");
    assert.equal(readFileSync(join(card, "Music/Cy/Noon/cover.jpg"), "utf8"), "a different file the user put here");
    await page.locator(".sync-history").getByText(/copied/).first().waitFor();
    await page.getByRole("heading", { name: "History" }).scrollIntoViewIfNeeded();
    await shoot(page, "history");

    // A left-out path made of long names wraps inside the result and the history, also in a small
    // window, rather than running past the window's edge.
    const longPath = `Music/${"TheExtraordinarilyLongNamedOrchestra".repeat(3)}/${"Supercalifragilistic".repeat(4)}/01 Overture.mp3`;
    const withLongPath = (run) => run && { ...run, failed: [...run.failed, { path: longPath, message: "No longer in your library.", reason: "failed" }] };
    const stored = await page.evaluate(async () => {
      const players = await (await fetch("/api/sync/players")).json();
      return { players, runs: await (await fetch(`/api/sync/players/${players.players[0].id}/runs`)).json() };
    });
    const answerWith = (json) => (route) => (route.request().method() === "GET" ? route.fulfill({ json }) : route.fallback());
    await page.route("**/api/sync/players", answerWith({ ...stored.players, players: stored.players.players.map((player) => ({ ...player, lastRun: withLongPath(player.lastRun) })) }));
    await page.route("**/api/sync/players/*/runs", answerWith({ ...stored.runs, runs: stored.runs.runs.map(withLongPath) }));
    await page.setViewportSize({ width: 700, height: 600 });
    await page.reload();
    await page.locator(".sync-result").getByRole("button", { name: /files? left out/ }).click();
    await page.locator(".sync-history summary").first().click();
    for (const box of [".sync-result", ".sync-history li"]) {
      const outer = await page.locator(box).first().boundingBox();
      const path = await page.locator(box).first().locator("code", { hasText: "Overture" }).boundingBox();
      assert.ok(path.x + path.width <= outer.x + outer.width, `${box}: ${JSON.stringify({ path, outer })}`);
    }
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 700);
    await page.unroute("**/api/sync/players");
    await page.unroute("**/api/sync/players/*/runs");
    await page.setViewportSize({ width: 1280, height: 800 });

    // The run stored with the player, then errors with no result of their own: each shows its own
    // words, not the older run, and Dismiss hides it.
    await page.reload();
    const result = page.locator(".sync-result");
    await result.getByRole("heading", { name: /Done, with some files left out/ }).waitFor();
    await page.route("**/__ipc/card_parent_sync", (route) => route.fulfill({ json: "/media/BIGCARD" }));
    await page.getByRole("button", { name: "Change card" }).click();
    await page.getByRole("dialog", { name: "Which drive is Walkman?" }).getByRole("button", { name: /WALKMAN \(sdz1\)/ }).click();
    await result.getByRole("heading", { name: "Choose the card itself" }).waitFor();
    assert.equal(
      await result.locator("p").textContent(),
      "This folder is inside a card Sonvella already syncs (/media/BIGCARD), so music would end up inside music. Choose the card itself.",
    );
    // The card chosen before is forgotten with the wrong one.
    await page.locator(".sync-player").getByRole("button", { name: "Choose card", exact: true }).waitFor();
    assert.doesNotMatch(await page.locator(".sync-player .sync-muted").first().textContent(), /^Card:/);
    await shoot(page, "wrong-folder");
    await result.getByRole("button", { name: "Dismiss" }).click();
    await result.waitFor({ state: "detached" });
    await page.unroute("**/__ipc/card_parent_sync");
    await page.getByRole("button", { name: "Choose card", exact: true }).click();
    await page.getByRole("dialog", { name: "Which drive is Walkman?" }).getByRole("button", { name: /WALKMAN \(sdz1\)/ }).click();
    await page.locator(".sync-player").getByText(/^Card: WALKMAN · /).waitFor();
    await page.getByTestId("pending-changes").waitFor();
    assert.equal(await result.count(), 0);

    // The service refuses the plan from here on: the player is gone.
    const refused = "**/api/sync/players/*/plan";
    await page.route(refused, (route) => route.fulfill({ status: 404, json: { error: "No such player" } }));
    await (await syncButton(page)).click();
    await result.getByText("This player or something on it is no longer in your library. Reload the page and try again.").waitFor({ timeout: 30_000 });
    await shoot(page, "plan-refused");
    await result.getByRole("button", { name: "Dismiss" }).click();
    await result.waitFor({ state: "detached" });
    await page.unroute(refused);

    // 401 new songs are a big change: the page asks first. Synced, and stopped on the way:
    // "Stopping", then "Stopped" (a run newer than the one dismissed) and no reminder to eject.
    const many = {
      id: "alb-many",
      name: "Many",
      artist: "Cy",
      hasArt: false,
      year: 2012,
      tracks: Array.from({ length: 401 }, (_, i) => ({ id: `m${i}`, title: `Song ${i + 1}`, trackNo: i + 1, discNo: 1, suffix: "mp3", size: 2000, duration: 1, canDownload: true })),
    };
    await world.catalog([dusk, noon, evening, many]);
    await page.reload();
    await page.getByText(/^Adds 401 songs/).waitFor({ timeout: 30_000 });
    await page.evaluate(() => {
      window.headlines = [];
      new MutationObserver(() => {
        const text = document.querySelector("[data-testid=sync-headline]")?.textContent;
        if (text && window.headlines.at(-1) !== text) window.headlines.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await (await syncButton(page)).click();
    const big = page.getByRole("dialog", { name: "Copy 401 songs to Walkman?" });
    await big.getByText(/^.+ to copy, which can take a while\. Songs already on the card, wherever they are, aren’t copied again\. \d+ songs already on the card stay as they are\.$/).waitFor();
    await shoot(page, "big-change");
    await big.getByRole("button", { name: "Cancel" }).click();
    await big.waitFor({ state: "detached" });
    await (await syncButton(page)).click();
    await big.getByRole("button", { name: "Sync" }).click();
    // Stopped a good way in, so that what it copied is enough to be a big removal later.
    await page.waitForFunction(() => Number(/^Copying (\d+) of 401$/.exec(document.querySelector("[data-testid=sync-headline]")?.textContent)?.[1]) > 60, null, { timeout: 60_000 });
    await page.locator(".sync-progress").getByRole("button", { name: "Stop" }).click();
    await result.getByRole("heading", { name: /^Stopped/ }).waitFor({ timeout: 30_000 });
    assert.ok((await page.evaluate(() => window.headlines)).includes("Stopping"));
    assert.match(await page.getByTestId("sync-counts").textContent(), /^\d+ copied, .*Sync again to continue where it stopped\.$/);
    assert.equal(await page.getByRole("button", { name: "I ejected it" }).count(), 0);
    const stopped = JSON.parse(readFileSync(join(card, ".sonvella/sync.json"), "utf8"));
    const copiedOfMany = Object.keys(stopped.tracks).filter((id) => id.startsWith("m")).length;
    assert.ok(copiedOfMany > 60 && copiedOfMany < 401, `${copiedOfMany} copied`);
    assert.equal(stopped.pending.length, 401 - copiedOfMany);
    await shoot(page, "stopped");

    // The album gone again: taking 400 songs off asks first, in a result that scrolls itself into
    // view, and its button syncs with the removals allowed.
    await world.catalog([dusk, noon, evening]);
    await page.reload();
    await page.getByText(new RegExp(`takes off ${copiedOfMany}`)).waitFor({ timeout: 30_000 });
    await page.evaluate(() => {
      // Which results scrolled themselves into view.
      window.scrolledTo = [];
      const scroll = Element.prototype.scrollIntoView;
      Element.prototype.scrollIntoView = function (...options) {
        window.scrolledTo.push(this.querySelector("h3")?.textContent ?? this.className);
        return scroll.apply(this, options);
      };
    });
    await (await syncButton(page)).click();
    await result.getByRole("heading", { name: /^Take songs off\?/ }).waitFor({ timeout: 30_000 });
    assert.ok((await page.evaluate(() => window.scrolledTo)).some((title) => title.startsWith("Take songs off?")));
    await shoot(page, "big-removal");
    await result.getByRole("button", { name: "Take them off and sync" }).click();
    await result.getByRole("heading", { name: /^(Synced|Done)/ }).waitFor({ timeout: 60_000 });
    assert.equal(existsSync(join(card, "Music/Cy/Many")), false);

    // From an album's menu: a player that takes everything has the album already.
    await page.getByRole("complementary", { name: "Navigation" }).getByRole("link", { name: "Albums" }).click();
    await page.locator(".album-card").getByRole("link", { name: "Noon", exact: true }).first().click();
    await page.getByRole("button", { name: "More for Noon" }).click();
    await page.getByRole("menuitem", { name: "Add to Walkman…" }).click();
    const add = page.getByRole("dialog", { name: "Add to Walkman" });
    await add.getByText("Everything goes on Walkman already").waitFor();
    assert.equal(await add.getByRole("switch").isChecked(), true);
    assert.equal(await add.getByRole("switch").isDisabled(), true);
    await add.getByRole("button", { name: "Done" }).click();
  } finally {
    await browser.close();
    await program.stop();
  }
});

