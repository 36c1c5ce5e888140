// A card plugged in again after a sync: it counts nothing to do when the user's own songs stood in
// for planned tracks, stays quiet about a file of the user's in the way, and the sidebar counts once
// the service answers after a failed plan request, which it says failed meanwhile. Also a Stop in the middle of a large, slow copy,
// and one while the service has yet to answer a song's request.
// Runs under run_with_keyring.sh (the token lives in the Secret Service).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { artifactsOf, bus, cardFiles, cardStatus, shoot, streamGets, syncButton, syncWorld, withPlayerOnCard } from "./sync_world.mjs";

const artifacts = artifactsOf("sync_replug");
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const pageFetch = (page, path, init) =>
  page.evaluate(async ([path, init]) => {
    const answer = await fetch(path, { credentials: "same-origin", ...init });
    return { status: answer.status, body: await answer.json() };
  }, [path, init]);

const runPosts = (entries) => entries.filter((entry) => entry.method === "POST" && /^\/api\/sync\/players\/[^/]+\/runs$/.test(entry.path));

/** The text of the player's line in the sidebar, once it matches `pattern`. */
async function sideText(page, pattern, timeout = 30_000) {
  await page.waitForFunction(
    (source) => [...document.querySelectorAll(".sync-side-line .sync-side-text")].some((text) => new RegExp(source).test(text.textContent)),
    pattern.source,
    { timeout },
  );
  return page.locator(".sync-side-line .sync-side-text").first().textContent();
}

/** Takes the card out until the page says so, then puts it back and lets two watcher rounds pass. */
async function replug(page, card) {
  renameSync(card, `${card}-away`);
  await cardStatus(page, /^Not plugged in$/);
  renameSync(`${card}-away`, card);
  await cardStatus(page, /^(Connected|Syncing|Card found.*)$/);
  await pause(11_000);
}

/** A world whose library holds one song, `id`, on the album `album` by Ada Band. */
async function oneSongWorld(prefix, id, album, title) {
  const world = await syncWorld(prefix);
  const file = world.tone(id, 220, "flac");
  await world.catalog([{ id: `alb-${id}`, name: album, artist: "Ada Band", hasArt: false, year: 2001, tracks: [world.track(id, title, 1, file)] }]);
  return world;
}

/**
 * Presses Stop during the copy of the card's one planned song and checks that the run ended within
 * a few seconds, with the song still to copy and nothing of it on the card.
 */
async function stopSoon(page, card, songPath, slowness) {
  const stopAt = Date.now();
  await page.locator(".sync-progress").getByRole("button", { name: "Stop" }).click();
  await page.getByRole("heading", { name: /^Stopped/ }).waitFor({ timeout: 30_000 });
  const took = Date.now() - stopAt;
  console.log(`Stop took ${took} ms; ${slowness}`);
  assert.ok(took < 4000, `Stop took ${took} ms`);
  const manifest = JSON.parse(readFileSync(join(card, ".sonvella/sync.json"), "utf8"));
  assert.deepEqual(manifest.tracks, {});
  assert.deepEqual(manifest.pending, [songPath]);
  assert.deepEqual(cardFiles(card).filter((path) => path.startsWith("Music/")), []);
}

async function setAutoSync(page, program, autoSync) {
  const { body } = await pageFetch(page, "/api/sync/players");
  const [player] = body.players;
  assert.equal((await pageFetch(page, `/api/sync/players/${player.id}`, { method: "PATCH", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ autoSync }) })).status, 200);
  // A page opened afresh knows the new setting, and takes the card as just plugged in.
  await page.goto(`${program.origin}/sync`);
}

test("a card synced with the user's own songs standing in, and one with a file in the way, stays quiet when plugged in again", { timeout: 300_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await syncWorld("sonvella-sync-replug-");
  const { tone, track, card } = world;
  const files = { d1: tone("d1", 220, "flac"), n1: tone("n1", 262, "flac"), n2: tone("n2", 294, "mp3"), k1: tone("k1", 330, "flac") };
  const dawn = { id: "alb-dawn", name: "Dawn", artist: "Ada Band", hasArt: true, year: 2001, tracks: [track("d1", "Early", 1, files.d1)] };
  const noon = { id: "alb-noon", name: "Noon", artist: "Cy", hasArt: false, year: 2005, tracks: [track("n1", "High", 1, files.n1), track("n2", "Sun", 2, files.n2)] };
  await world.catalog([dawn, noon]);
  // The user's own copy of Early, somewhere else on the card: it stands in for the planned track,
  // so Dawn's cover stays off the card and the playlist points at it.
  mkdirSync(join(card, "Mine"), { recursive: true });
  copyFileSync(files.d1, join(card, "Mine/Early.flac"));

  await withPlayerOnCard(world, async ({ page, program }) => {
    assert.equal((await pageFetch(page, "/api/playlists", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Road", trackIds: ["d1", "n1"] }) })).status, 200);
    await page.reload();
    await page.getByTestId("plan-totals").getByText(/1 playlist$/).waitFor();
    await (await syncButton(page)).click();
    await page.getByRole("heading", { name: /^Synced/ }).waitFor({ timeout: 60_000 });
    const manifest = JSON.parse(readFileSync(join(card, ".sonvella/sync.json"), "utf8"));
    assert.deepEqual(Object.keys(manifest.found), ["d1"]);
    assert.deepEqual(manifest.covers, {});
    assert.match(Object.values(manifest.playlists)[0].version, /~f/);

    // Nothing to do: on the card's line, in the sidebar, and when the card comes back.
    await page.waitForFunction(() => /^(Up to date|Covers or playlists)/.test(document.querySelector("[data-testid=pending-changes]")?.textContent ?? ""));
    assert.equal(await page.getByTestId("pending-changes").textContent(), "Up to date · 3 songs already on the card");
    await page.getByRole("button", { name: "I ejected it" }).click();
    await replug(page, card);
    const prompt = page.getByRole("alertdialog", { name: "Player connected" });
    assert.equal(await prompt.count(), 0);
    assert.equal(await sideText(page, /^(Up to date|Updates waiting)$/), "Up to date");
    await shoot(page, artifacts, "up-to-date");

    await setAutoSync(page, program, "auto");
    await cardStatus(page, /^(Connected|Card found.*)$/);
    await replug(page, card);
    assert.equal(runPosts(await world.log()).length, 1, "a sync ran by itself with nothing to copy");

    // A new album whose cover's place holds a file of the user's: the automatic sync leaves it
    // alone and says so; plugged in again, the card neither syncs by itself nor asks.
    const dusk = { id: "alb-dusk", name: "Dusk", artist: "Bo Trio", hasArt: true, year: 2003, tracks: [track("k1", "Late", 1, files.k1)] };
    await world.catalog([dawn, noon, dusk]);
    mkdirSync(join(card, "Music/Bo Trio/Dusk"), { recursive: true });
    writeFileSync(join(card, "Music/Bo Trio/Dusk/cover.jpg"), "the user's own picture");
    await replug(page, card);
    await page.getByRole("heading", { name: /^Done, with some files left out/ }).waitFor({ timeout: 60_000 });
    assert.equal(runPosts(await world.log()).length, 2);
    await page.getByRole("button", { name: "I ejected it" }).click();
    await replug(page, card);
    assert.equal(runPosts(await world.log()).length, 2, "a sync ran by itself only to leave the same file alone");

    await setAutoSync(page, program, "ask");
    await cardStatus(page, /^(Connected|Card found.*)$/);
    await replug(page, card);
    assert.equal(await prompt.count(), 0);
    assert.equal(runPosts(await world.log()).length, 2);
    // The page still names the file in the way.
    await page.getByText("1 file Sonvella didn’t put there is in the way. Move or rename it in Files, then sync again.").waitFor();
    await page.getByRole("button", { name: /files? left out/ }).click();
    assert.match(await page.locator(".sync-left-out").textContent(), /Music\/Bo Trio\/Dusk\/cover\.jpg ?A different file is already here\. Sonvella left it alone\./);
    assert.equal(readFileSync(join(card, "Music/Bo Trio/Dusk/cover.jpg"), "utf8"), "the user's own picture");
    await shoot(page, artifacts, "file-in-the-way");
  });
});

test("the sidebar counts at the next poll once the service answers a plan request that failed", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await syncWorld("sonvella-sync-checking-");
  const { tone, track } = world;
  const file = tone("c1", 220, "flac");
  await world.catalog([{ id: "alb-c", name: "Cold", artist: "Ada Band", hasArt: false, year: 2001, tracks: [track("c1", "Frost", 1, file)] }]);
  await withPlayerOnCard(world, async ({ page, program }) => {
    await sideText(page, /^1 new$/);
    // The service fails every plan request (with the page's retries) while the page starts again
    // away from the Sync page, whose own plan query would count too.
    await world.fake.control("faults", { method: "POST", body: { method: "POST", prefix: "/api/sync/players/", actions: Array.from({ length: 200 }, () => ({ status: 503, body: JSON.stringify({ error: "Try later" }) })) } });
    await page.goto(`${program.origin}/`);
    assert.equal(await sideText(page, /^Checking…$/), "Checking…");
    // Once the request has failed the line says so, instead of checking for ever.
    assert.equal(await sideText(page, /^Couldn’t check for changes$/), "Couldn’t check for changes");
    await world.fake.control("faults", { method: "DELETE" });
    assert.equal(await sideText(page, /^1 new$/, 15_000), "1 new");

    // A player given music from an album's menu elsewhere counts it at the next poll, not a
    // minute later.
    await page.locator(".sync-side-line").first().click();
    await page.getByRole("radio", { name: "Choose music" }).click();
    assert.equal(await sideText(page, /^Nothing chosen$/, 15_000), "Nothing chosen");
    await page.getByRole("complementary", { name: "Navigation" }).getByRole("link", { name: "Albums" }).click();
    await page.locator(".album-card").getByRole("link", { name: "Cold", exact: true }).first().click();
    await page.getByRole("button", { name: "More for Cold" }).click();
    await page.getByRole("menuitem", { name: "Add to Walkman…" }).click();
    const dialog = page.getByRole("dialog", { name: "Add to Walkman" });
    await dialog.getByRole("switch", { name: /^Walkman/ }).click();
    await page.locator(".toast").getByText("Cold goes on Walkman").waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();
    assert.equal(await sideText(page, /^1 new$/, 12_000), "1 new");
  });
});

test("Stop during a large file's slow copy ends the run at once, without the file counted as written", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await syncWorld("sonvella-sync-stop-");
  const { track, card, audio } = world;
  // Noise does not compress: some 3.5 MB of FLAC, which comes at a twentieth of its size a second.
  const big = join(audio, "b1.flac");
  const wav = join(audio, "b1.wav");
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "20", "whitenoise"]);
  execFileSync("flac", ["-s", "-f", "-o", big, wav]);
  await world.catalog([{ id: "alb-big", name: "Loud", artist: "Ada Band", hasArt: false, year: 2001, tracks: [{ ...track("b1", "Roar", 1, big), duration: 20 }] }]);
  await withPlayerOnCard(world, async ({ page }) => {
    await world.fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/stream/b1", actions: [{ trickle: Math.ceil(statSync(big).size / 20) }] } });
    await (await syncButton(page)).click();
    const swap = join(card, "Music/Ada Band/Loud/.01 Roar.flac.sonvella-swap");
    for (let waited = 0; !(existsSync(swap) && statSync(swap).size > 0); waited += 100) {
      if (waited > 30_000) assert.fail("the copy never began");
      await pause(100);
    }
    await pause(1500);
    await stopSoon(page, card, "Music/Ada Band/Loud/01 Roar.flac", "the copy would have taken about 20 s");
    assert.match(await page.getByTestId("sync-counts").textContent(), /^0 copied, .*Sync again to continue where it stopped\.$/);
  });
});

test("Stop while the service has yet to answer a song's request ends the run at once", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await oneSongWorld("sonvella-sync-stop-early-", "w1", "Wait", "Hold");
  const { card } = world;
  await withPlayerOnCard(world, async ({ page }) => {
    // A service that takes its time before it answers, as one converting the song first does.
    await world.fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/stream/w1", actions: [{ delayMs: 20_000 }] } });
    await (await syncButton(page)).click();
    await page.waitForFunction(() => /^Copying/.test(document.querySelector("[data-testid=sync-headline]")?.textContent ?? ""), null, { timeout: 30_000 });
    for (let waited = 0; !streamGets(await world.log()).includes("w1"); waited += 100) {
      if (waited > 30_000) assert.fail("the song was never asked for");
      await pause(100);
    }
    await pause(1000);
    await stopSoon(page, card, "Music/Ada Band/Wait/01 Hold.flac", "the service answers after 20 s");
  });
});

test("Stop while the service works out the plan ends the sync then, with nothing written", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const world = await oneSongWorld("sonvella-sync-stop-plan-", "p1", "Slow", "Think");
  const { card } = world;
  await withPlayerOnCard(world, async ({ page }) => {
    const before = cardFiles(card);
    await world.fake.control("faults", { method: "POST", body: { method: "POST", prefix: "/api/sync/players/", actions: Array.from({ length: 5 }, () => ({ delayMs: 20_000 })) } });
    await (await syncButton(page)).click();
    await page.getByTestId("sync-headline").getByText("Getting the list of files").waitFor();
    await pause(1000);
    const stopAt = Date.now();
    await page.locator(".sync-progress").getByRole("button", { name: "Stop" }).click();
    await syncButton(page);
    const took = Date.now() - stopAt;
    console.log(`Stop took ${took} ms; the plan comes after 20 s`);
    assert.ok(took < 4000, `Stop took ${took} ms while the plan was still coming`);
    await world.fake.control("faults", { method: "DELETE" });
    assert.equal(runPosts(await world.log()).length, 0);
    assert.deepEqual(cardFiles(card), before);
  });
});
