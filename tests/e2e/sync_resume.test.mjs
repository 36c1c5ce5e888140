// A card sync cut short, by the program killed with SIGKILL or by the page closed, while a slow
// track copies: no empty or partial file ever shows under a final name, and the next "Sync" picks
// up where the manifest on the card says the first one stopped, without fetching again what it
// recorded. Runs under run_with_keyring.sh (the token lives in the Secret Service).
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { startProgram } from "./program.mjs";
import { artifactsOf, bus, cardFiles, cardStatus, sha256, shoot, streamGets, syncButton, syncWorld, withPlayerOnCard } from "./sync_world.mjs";

const artifacts = artifactsOf("sync_resume");

// Two albums: the first track takes about four seconds (long enough for the run to save its
// manifest when it ends), the second long enough to be cut short; the rest are quick.
async function resumeWorld(prefix) {
  const world = await syncWorld(prefix);
  const { tone, track } = world;
  const files = {
    s1: tone("s1", 220, "flac"),
    s2: tone("s2", 247, "flac", 4),
    f1: tone("f1", 262, "mp3"),
    f2: tone("f2", 294, "flac"),
    f3: tone("f3", 330, "mp3"),
  };
  const albums = [
    { id: "alb-slow", name: "Slow", artist: "Ada Band", hasArt: false, year: 2001, tracks: [track("s1", "Walk", 1, files.s1), track("s2", "Crawl", 2, files.s2)] },
    { id: "alb-fast", name: "Fast", artist: "Bo Trio", hasArt: false, year: 2003, tracks: [track("f1", "Run", 1, files.f1), track("f2", "Dash", 2, files.f2), track("f3", "Sprint", 3, files.f3)] },
  ];
  await world.catalog(albums);
  const expected = {};
  for (const album of albums) for (const item of album.tracks) expected[`Music/${album.artist}/${album.name}/0${item.trackNo} ${item.title}.${item.suffix}`] = item.file;
  await world.fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/stream/s1", actions: [{ trickle: Math.ceil(statSync(files.s1).size / 4) }] } });
  await world.fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/stream/s2", actions: [{ trickle: Math.ceil(statSync(files.s2).size / 60) }] } });
  return { ...world, expected };
}

/**
 * Watches the card every 20 ms until stopped: any file under a final name must already be whole
 * (the size and bytes of its source). Resolves with the offences seen.
 */
function watchFinalNames(card, expected) {
  const offences = [];
  let running = true;
  const done = (async () => {
    while (running) {
      for (const [path, source] of Object.entries(expected)) {
        const target = join(card, path);
        try {
          if (statSync(target).size !== statSync(source).size) offences.push(`${path}: ${statSync(target).size} bytes`);
        } catch {
          // not there yet
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return offences;
  })();
  return () => {
    running = false;
    return done;
  };
}

const manifestOf = (card) => JSON.parse(readFileSync(join(card, ".sonvella/sync.json"), "utf8"));

// The first run goes until the manifest on the card records a copy while the slow track is still
// being written; `cut` then ends it. Answers the track ids recorded at that moment.
async function firstRunUntilCut(world, page, cut) {
  const stopWatching = watchFinalNames(world.card, world.expected);
  await (await syncButton(page)).click();
  await page.getByText(/^Copying \d+ of \d+$/).waitFor();
  const slow = join(world.card, "Music/Ada Band/Slow/.02 Crawl.flac.sonvella-swap");
  const deadline = Date.now() + 60_000;
  for (;;) {
    if (Date.now() > deadline) {
      const manifest = existsSync(join(world.card, ".sonvella/sync.json")) ? manifestOf(world.card) : null;
      assert.fail(`the run never saved a copy while the slow track was copying: ${cardFiles(world.card).join(", ")}; recorded ${Object.keys(manifest?.tracks ?? {})}`);
    }
    const recorded = existsSync(join(world.card, ".sonvella/sync.json")) ? Object.keys(manifestOf(world.card).tracks) : [];
    if (recorded.length > 0 && existsSync(slow)) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await cut();
  // Whatever was still under way gets a moment to land (it must not land at a final name).
  await new Promise((resolve) => setTimeout(resolve, 500));
  const recorded = Object.keys(manifestOf(world.card).tracks).sort();
  assert.deepEqual(await stopWatching(), []);
  assert.equal(existsSync(join(world.card, "Music/Ada Band/Slow/02 Crawl.flac")), false);
  assert.ok(!recorded.includes("s2"));
  return recorded;
}

// The second run: Sync on the card found again; it fetches only what the first did not record, and
// leaves every file whole, the manifest with nothing pending and no temporary file behind.
async function resumedRun(world, page, recorded) {
  assert.match(await cardStatus(page, /^(Connected|Card found, synced before.*)$/), /^(Connected|Card found)/);
  await world.fake.control("reset", { method: "POST" });
  const stopWatching = watchFinalNames(world.card, world.expected);
  await (await syncButton(page)).click();
  await page.getByRole("heading", { name: /^Synced/ }).waitFor({ timeout: 60_000 });
  assert.deepEqual(await stopWatching(), []);
  const all = ["f1", "f2", "f3", "s1", "s2"];
  assert.deepEqual(streamGets(await world.log()).sort(), all.filter((id) => !recorded.includes(id)));
  for (const [path, source] of Object.entries(world.expected)) assert.equal(sha256(join(world.card, path)), sha256(source), path);
  const manifest = manifestOf(world.card);
  assert.deepEqual(Object.keys(manifest.tracks).sort(), all);
  assert.deepEqual(manifest.pending, []);
  assert.deepEqual(cardFiles(world.card).filter((path) => path.includes(".sonvella-swap")), []);
}

async function onFreshCard(t, prefix, body) {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  await withPlayerOnCard(await resumeWorld(prefix), body);
}

test("a sync cut short by a killed program resumes after a restart without fetching what it recorded", { timeout: 240_000 }, (t) =>
  onFreshCard(t, "sonvella-sync-kill-", async (held) => {
    const { world, page } = held;
    const killed = held.program;
    const recorded = await firstRunUntilCut(world, page, async () => {
      killed.process.kill("SIGKILL");
      await new Promise((resolve) => killed.process.once("exit", resolve));
    });
    await killed.stop();

    // The same port, as with the program's usual one.
    held.program = await startProgram({ env: { ...world.environment(), SONVELLA_PORT: String(killed.port) } });
    // The tab left from the killed run calls the new one at its own address, which isn't the new
    // run's (421): the refused calls' connections go back to the browser's pool (six at most for
    // one host), and the navigations below that go out on them must still get their own answers.
    const refused = await page.evaluate(() =>
      Promise.all(Array.from({ length: 6 }, () => fetch("/__ipc/online_status", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" }).then((answer) => answer.status))),
    );
    assert.deepEqual(refused, Array(6).fill(421));
    await page.goto(held.program.address);
    await page.goto(`${held.program.origin}/sync`);
    await resumedRun(world, page, recorded);
    await shoot(page, artifacts, "resumed-after-kill");
  }));

test("a sync cut short by closing the page resumes from a page opened again", { timeout: 240_000 }, (t) =>
  onFreshCard(t, "sonvella-sync-close-", async ({ world, browser, page, program }) => {
    const recorded = await firstRunUntilCut(world, page, () => page.close({ runBeforeUnload: false }));
    const again = await browser.context.newPage();
    await again.goto(`${program.origin}/sync`);
    await resumedRun(world, again, recorded);
  }));
