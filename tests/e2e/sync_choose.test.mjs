// Choosing what goes on a player on the Sync page, against the fake Kestle and a temporary folder
// listed as a removable drive: an older single-player setup carried over once from two pages, a
// card too small for a player that fills it, and a player added by its kind without FLAC that gets
// an artist, a playlist and two songs as MP3 320. Runs under run_with_keyring.sh.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, startProgram } from "./program.mjs";
import { artifactsOf, bus, cardFiles, cardStatus, shoot as shootInto, syncButton, syncWorld } from "./sync_world.mjs";

const artifacts = artifactsOf("sync_choose");
const shoot = (page, name) => shootInto(page, artifacts, name);

let world;
let program;
let browser;
let page;
let files;
const posts = (entries, pattern) => entries.filter((entry) => entry.method === "POST" && pattern.test(entry.path));

before(async () => {
  if (!bus) return;
  world = await syncWorld("sonvella-sync-choose-");
  const { tone, track } = world;
  files = Object.fromEntries(["a1", "a2", "b1", "c1", "c2", "c3", "d1", "d2"].map((id, i) => [id, tone(id, 220 + i * 30, "flac", 1 + i * 0.25)]));
  // The MP3 320 files the service makes of the FLAC tracks for a player that gets smaller files.
  for (const id of Object.keys(files)) {
    const mp3 = join(world.audio, `${id}.320.mp3`);
    execFileSync("sh", ["-c", `flac -s -d -c "${files[id]}" | lame --quiet -b 320 - "${mp3}"`]);
    files[`${id}.mp3`] = mp3;
  }
  const trackOf = (id, title, n) => ({ ...track(id, title, n, files[id]), duration: 1 + Object.keys(files).indexOf(id) * 0.25 });
  await world.catalog([
    { id: "alb-a", name: "Arc", artist: "Ada Band", hasArt: false, year: 2001, tracks: [trackOf("a1", "One", 1), trackOf("a2", "Two", 2)] },
    { id: "alb-b", name: "Bay", artist: "Ada Band", hasArt: false, year: 2004, tracks: [trackOf("b1", "Tide", 1)] },
    { id: "alb-c", name: "Cove", artist: "Bo Trio", hasArt: false, year: 2003, tracks: [trackOf("c1", "Reef", 1), trackOf("c2", "Kelp", 2), trackOf("c3", "Sand", 3)] },
    { id: "alb-d", name: "Dune", artist: "Cy", hasArt: false, year: 2005, tracks: [trackOf("d1", "Heat", 1), trackOf("d2", "Wind", 2)] },
  ]);
  for (const id of ["a1", "a2", "b1", "c1", "c2", "c3", "d1", "d2"])
    await world.fake.control("converted", { method: "POST", body: { id, quality: "320", format: "mp3", file: files[`${id}.mp3`] } });
  // The folder dialog answers with the card's Music folder, as a user picking a folder on the card would.
  program = await startProgram({ env: { ...world.environment(), SONVELLA_DIALOG_ANSWERS: JSON.stringify([join(world.card, "Music")]) } });
  browser = await launchBrowser({ colorScheme: "light", viewport: { width: 1280, height: 800 } });
  page = await browser.context.newPage();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await world?.remove();
});

/** Waits until the page's fetch answers, then answers its JSON. */
const pageFetch = (path, init) =>
  page.evaluate(async ([path, init]) => {
    const answer = await fetch(path, { credentials: "same-origin", ...init });
    return { status: answer.status, body: await answer.json() };
  }, [path, init]);

test("an older single-player setup is carried over once, from two pages opened at once", { timeout: 120_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  // The page's first start finds no older setup and marks the account; the older setup, as this
  // browser kept it, is stored after that with the mark taken away, so that the carry-over starts
  // from the two pages below and from nowhere else.
  await page.goto(program.address);
  await page.waitForFunction(() => window.sonvellaSettings?.getItem("sonvella.sync.migrated") === "usr-ada", null, { timeout: 60_000 });
  await page.evaluate(() =>
    Promise.all([
      window.sonvellaSettings.setItem("sonvella.sync.choice", JSON.stringify({ preset: "generic", albumIds: ["alb-c", "alb-gone"], options: { audio: "mp3-320" } })),
      window.sonvellaSettings.setItem("sonvella.sync.last", JSON.stringify({ at: "2026-11-30T09:00:00.000Z", copied: 3, removed: 0, bytes: 1000 })),
      window.sonvellaSettings.removeItem("sonvella.sync.migrated"),
    ]),
  );
  const second = await browser.context.newPage();
  await Promise.all([page.goto(`${program.origin}/sync`), second.goto(`${program.origin}/sync`)]);
  for (const tab of [page, second]) await tab.getByRole("heading", { name: "My player", exact: true }).waitFor({ timeout: 60_000 });
  // The other page shows the player as soon as it exists; the carry-over is done once it is marked.
  for (const tab of [page, second]) await tab.waitForFunction(() => window.sonvellaSettings?.getItem("sonvella.sync.migrated") === "usr-ada", null, { timeout: 60_000 });
  const created = posts(await world.log(), /^\/api\/sync\/players$/);
  assert.equal(created.length, 1);
  assert.deepEqual(JSON.parse(created[0].body), { name: "My player", model: "generic" });
  assert.deepEqual(posts(await world.log(), /\/items$/).map((entry) => JSON.parse(entry.body)), [{ items: [{ kind: "album", id: "alb-c" }] }]);
  assert.equal(posts(await world.log(), /\/runs$/).length, 1);
  assert.deepEqual(
    await page.evaluate(() => ["sonvella.sync.migrated", "sonvella.sync.choice", "sonvella.sync.last"].map((key) => window.sonvellaSettings?.getItem(key))),
    ["usr-ada", null, null],
  );
  assert.equal(await page.getByRole("checkbox", { name: /^Cove/ }).isChecked(), true);
  await second.close();

  // Taken off again: the page is back to no player.
  await page.getByLabel("Player menu").click();
  await page.locator(".sync-menu").getByRole("button", { name: "Remove player" }).click();
  await page.getByRole("dialog", { name: "Remove player" }).getByRole("button", { name: "Remove player" }).click();
  await page.getByRole("heading", { name: "Your player" }).waitFor();
  await shoot(page, "no-player");
});

test("a card too small for a player that fills it says what fits and syncs only that", { timeout: 180_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  // 1 GiB keeps the least reserve, 64 MiB; beyond it there is room for Arc and Bay only.
  const reserve = 64 * 1024 * 1024;
  const size = (id) => statSync(files[id]).size;
  const room = size("a1") + size("a2") + size("b1") + 1000;
  await page.route("**/__ipc/fs_space", (route) => route.fulfill({ json: { total: 1024 * 1024 * 1024, free: reserve + room } }));
  await page.getByLabel("Name").fill("Walkman");
  await page.getByRole("button", { name: "Add player" }).click();
  await page.getByRole("button", { name: "Got it" }).click();
  await page.getByRole("button", { name: "Choose card", exact: true }).click();
  await page.getByRole("dialog", { name: "Which drive is Walkman?" }).getByRole("button", { name: /WALKMAN \(sdz1\)/ }).click();
  await cardStatus(page, /^Card found, not synced yet$/);
  await page.getByRole("radio", { name: "Fill the card" }).click();
  const left = size("c1") + size("c2") + size("c3") + size("d1") + size("d2");
  await page.waitForFunction(() => / 3 songs fit, 5 songs left off \(.+\)\.$/.test(document.querySelector("[data-testid=music-text]")?.textContent ?? ""), null, { timeout: 60_000 });
  assert.match(await page.getByTestId("music-text").textContent(), /Music already on it stays while it fits\. 3 songs fit, 5 songs left off \(.+\)\.$/);
  assert.match(await page.getByTestId("plan-totals").textContent(), /^3 songs · .+ · 5 left off$/);
  assert.ok(left > room);
  await shoot(page, "card-too-small");

  await (await syncButton(page)).click();
  await page.getByRole("heading", { name: /^Synced/ }).waitFor({ timeout: 60_000 });
  assert.deepEqual(
    cardFiles(world.card).filter((path) => path.startsWith("Music/")),
    ["Music/Ada Band/Arc/01 One.flac", "Music/Ada Band/Arc/02 Two.flac", "Music/Ada Band/Bay/01 Tide.flac"],
  );
  await page.unroute("**/__ipc/fs_space");

  // The player goes, and with it its music on the card, for the next one to start afresh.
  await page.getByLabel("Player menu").click();
  await page.locator(".sync-menu").getByRole("button", { name: "Remove player" }).click();
  await page.getByRole("dialog", { name: "Remove player" }).getByRole("button", { name: "Remove player" }).click();
  await page.getByRole("heading", { name: "Your player" }).waitFor();
  for (const name of readdirSync(world.card)) rmSync(join(world.card, name), { recursive: true, force: true });
});

test("a player added by its kind without FLAC gets an artist, a playlist and two songs chosen in their tabs, as MP3 320", { timeout: 240_000 }, async (t) => {
  if (!bus) return t.skip("needs a Secret Service: run it through CTest");
  const playlist = await pageFetch("/api/playlists", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "Road", trackIds: ["d2", "a1"] }) });
  assert.equal(playlist.status, 200);

  const form = page.locator("form.sync-add");
  assert.equal(await form.getByRole("combobox").inputValue(), "");
  await form.getByRole("radio", { name: /^Memory card player/ }).check();
  await form.getByRole("radio", { name: "No FLAC" }).click();
  assert.equal(await form.getByLabel("Name").getAttribute("placeholder"), "My player");
  await form.getByLabel("Name").fill("Clip");
  await shoot(page, "add-by-kind");
  await form.getByRole("button", { name: "Add player" }).click();
  await page.getByRole("heading", { name: "Clip", exact: true }).waitFor();
  await cardStatus(page, /^No card chosen yet$/);
  await shoot(page, "player-without-card");
  // The drive question can be left without choosing.
  await page.getByRole("button", { name: "Choose card", exact: true }).click();
  const drives = page.getByRole("dialog", { name: "Which drive is Clip?" });
  await drives.getByRole("button", { name: "Cancel" }).click();
  await drives.waitFor({ state: "detached" });
  // The open question follows the drives by itself: a second card plugged in meanwhile shows up in
  // it. Once it is closed, the drives changing again doesn't open it.
  const machine = join(world.kept.root, "machine");
  const mountinfo = join(machine, "proc/self/mountinfo");
  const oneCard = readFileSync(mountinfo, "utf8");
  const secondCard = join(world.kept.root, "media", "ZEN");
  mkdirSync(secondCard, { recursive: true });
  mkdirSync(join(machine, "sys/block/sdy/sdy1"), { recursive: true });
  writeFileSync(join(machine, "sys/block/sdy/removable"), "1\n");
  symlinkSync("../../sdy1", join(machine, "dev/disk/by-label/ZEN"));
  await page.getByRole("button", { name: "Choose card", exact: true }).click();
  await drives.getByRole("button", { name: /WALKMAN \(sdz1\)/ }).waitFor();
  writeFileSync(mountinfo, `${oneCard}42 27 8:242 / ${secondCard} rw,nosuid - vfat /dev/sdy1 rw\n`);
  await drives.getByRole("button", { name: /ZEN \(sdy1\)/ }).waitFor({ timeout: 20_000 });
  await shoot(page, "second-card-plugged");
  await drives.getByRole("button", { name: "Cancel" }).click();
  await drives.waitFor({ state: "detached" });
  writeFileSync(mountinfo, oneCard);
  await page.waitForTimeout(4_500); // two of the question's looks at the drives
  assert.equal(await drives.count(), 0);
  // A folder named Music picked instead of a drive: the page asks whether the whole card is meant,
  // and recommends it.
  mkdirSync(join(world.card, "Music"));
  await page.getByRole("button", { name: "Choose card", exact: true }).click();
  await drives.getByRole("button", { name: "Choose a folder instead" }).click();
  const inner = page.getByRole("dialog", { name: "This looks like your player’s Music folder" });
  const whole = inner.getByRole("button", { name: /^Use the whole card/ });
  assert.match(await whole.textContent(), /^Use the whole card Recommended ?Sonvella puts music in the Music folder and can see what’s already on the card\.$/);
  await shoot(page, "inner-folder");
  await whole.click();
  await cardStatus(page, /^Card found, not synced yet$/);
  assert.match(await page.locator(".sync-player .sync-muted").first().textContent(), /^Card: WALKMAN · /);

  // "Choose what goes on it" takes you to the choice.
  await page.getByRole("button", { name: "Choose what goes on it" }).click();
  await page.waitForFunction(() => document.activeElement?.id === "sync-choice" && document.activeElement.classList.contains("is-highlighted"));
  await page.getByRole("radio", { name: "Choose music" }).click();
  const tab = (name) => page.getByRole("tab", { name: new RegExp(`^${name} \\d+$`) });
  await tab("Albums").waitFor();
  assert.equal(await page.getByPlaceholder("Filter albums").isVisible(), true);

  await tab("Artists").click();
  await page.getByPlaceholder("Filter artists").fill("ada");
  await page.getByRole("checkbox", { name: /^Ada Band/ }).check();
  assert.equal(await tab("Artists").textContent(), "Artists 1");
  await shoot(page, "choose-artists");
  await tab("Playlists").click();
  await page.getByRole("checkbox", { name: /^Road/ }).check();
  await page.waitForFunction(() => [...document.querySelectorAll("[role=tab]")].some((tab) => tab.textContent === "Playlists 1"));
  await shoot(page, "choose-playlists");

  // Two songs come from a song's menu elsewhere in the program; the Songs tab lists them.
  const players = await pageFetch("/api/sync/players");
  const clip = players.body.players.find((player) => player.name === "Clip");
  const added = await pageFetch(`/api/sync/players/${clip.id}/items`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ items: [{ kind: "track", id: "c2" }, { kind: "track", id: "c3" }] }),
  });
  assert.equal(added.status, 200);
  await page.reload();
  await tab("Songs").click();
  await page.getByRole("checkbox", { name: /^Kelp/ }).waitFor();
  assert.equal(await page.getByRole("checkbox", { name: /^Sand/ }).isChecked(), true);
  await shoot(page, "choose-songs");
  await tab("Albums").click();
  await shoot(page, "choose-albums");

  await page.getByText(/^Adds 6 songs/).waitFor({ timeout: 60_000 });
  assert.match(await page.getByTestId("plan-totals").textContent(), /^6 songs · ~.+ · 6 converted · 1 playlist$/);
  await world.fake.control("reset", { method: "POST" });
  await world.fake.control("faults", { method: "POST", body: { method: "GET", path: "/api/stream/a1", actions: [{ trickle: 20_000 }] } });
  await (await syncButton(page)).click();
  await page.getByText(/^Copying \d+ of \d+$/).waitFor();
  await shoot(page, "syncing");
  await page.getByRole("heading", { name: /^Synced/ }).waitFor({ timeout: 90_000 });
  await shoot(page, "done");

  const music = cardFiles(world.card).filter((path) => !path.startsWith(".sonvella/"));
  assert.deepEqual(music, [
    "Music/Ada Band/Arc/01 One.mp3",
    "Music/Ada Band/Arc/02 Two.mp3",
    "Music/Ada Band/Bay/01 Tide.mp3",
    "Music/Bo Trio/Cove/02 Kelp.mp3",
    "Music/Bo Trio/Cove/03 Sand.mp3",
    "Music/Cy/Dune/02 Wind.mp3",
    "Playlists/Road.m3u",
  ]);
  for (const path of music.filter((path) => path.endsWith(".mp3"))) {
    const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", join(world.card, path)], { encoding: "utf8" }));
    assert.equal(probe.streams[0].codec_name, "mp3", path);
    assert.equal(probe.streams[0].bit_rate, "320000", path);
  }
  assert.equal(readFileSync(join(world.card, "Playlists/Road.m3u"), "utf8"), "#EXTM3U\n../Music/Cy/Dune/02 Wind.mp3\n../Music/Ada Band/Arc/01 One.mp3\n");
  const manifest = JSON.parse(readFileSync(join(world.card, ".sonvella/sync.json"), "utf8"));
  assert.deepEqual(new Set(Object.values(manifest.tracks).map((entry) => entry.variant)), new Set(["mp3-320"]));
  assert.ok(!existsSync(join(world.card, "Music/Bo Trio/Cove/01 Reef.mp3")));

  // From an album's menu elsewhere in the program: the one player is named, its switch adds the
  // album and takes it off again, each said in a notice.
  const sidebar = page.getByRole("complementary", { name: "Navigation" });
  await sidebar.getByRole("link", { name: "Albums" }).click();
  await page.locator(".album-card").getByRole("link", { name: "Dune", exact: true }).first().click();
  await page.getByRole("button", { name: "More for Dune" }).click();
  await page.getByRole("menuitem", { name: "Add to Clip…" }).click();
  const dialog = page.getByRole("dialog", { name: "Add to Clip" });
  await dialog.getByText("Put Dune on Clip. It goes on the next sync.").waitFor();
  const toggle = dialog.getByRole("switch", { name: /^Clip/ });
  assert.equal(await toggle.isChecked(), false);
  await dialog.getByText("Clip will carry the music you choose").waitFor();
  await toggle.click();
  await page.locator(".toast").getByText("Dune goes on Clip").waitFor();
  await dialog.getByText("With the music you chose for Clip").waitFor();
  assert.equal(await toggle.isChecked(), true);
  await shoot(page, "add-to-player");
  await toggle.click();
  await page.locator(".toast").getByText("Took Dune off Clip").waitFor();
  await dialog.getByText("Clip will carry the music you choose").waitFor();
  const itemChanges = (await world.log()).filter((entry) => /^\/api\/sync\/players\/[^/]+\/items/.test(entry.path) && entry.body?.includes("alb-d"));
  assert.deepEqual(itemChanges.map((entry) => entry.path.endsWith("/remove")), [false, true]);
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
});
