// What the card sync's browser tests share: a fake Kestle signed in to from kept folders, real FLAC
// and MP3 files, a temporary folder mounted as a removable drive, and the steps that add a player
// and choose its card on the Sync page.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "./fake_peer.mjs";
import { enterOrigin } from "./origin_client.mjs";
import { keptFolders, launchBrowser, startProgram } from "./program.mjs";

export const bus = process.env.DBUS_SESSION_BUS_ADDRESS;
export const artifactsOf = (name) => join(dirname(fileURLToPath(import.meta.url)), "artifacts", name);
export const sha256 = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

/** Every file under `card`, as paths relative to it, sorted. */
export function cardFiles(card) {
  const list = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else list.push(relative(card, path));
    }
  };
  walk(card);
  return list.sort();
}

/** The stream GETs of a fake's log, as track ids. */
export const streamGets = (entries) =>
  entries.filter((entry) => entry.method === "GET" && entry.path.startsWith("/api/stream/")).map((entry) => entry.path.slice("/api/stream/".length));

/** The card as a mounted removable drive: mountinfo, the block device and its label. */
export function plugCard(root, mountPoint) {
  mkdirSync(join(root, "proc/self"), { recursive: true });
  writeFileSync(join(root, "proc/self/mountinfo"), `27 1 254:0 / / rw - ext4 /dev/vda rw\n41 27 8:241 / ${mountPoint} rw,nosuid - vfat /dev/sdz1 rw\n`);
  mkdirSync(join(root, "sys/block/sdz/sdz1"), { recursive: true });
  writeFileSync(join(root, "sys/block/sdz/removable"), "1\n");
  mkdirSync(join(root, "dev/disk/by-label"), { recursive: true });
  if (!existsSync(join(root, "dev/disk/by-label/WALKMAN"))) symlinkSync("../../sdz1", join(root, "dev/disk/by-label/WALKMAN"));
}

/**
 * A fake Kestle with a signed-in account in kept folders, an audio folder and a card folder
 * (media/WALKMAN) mounted as a drive: { fake, kept, card, audio, tone, track, environment(),
 * log(), catalog(albums), remove() }. `bin` is the program to sign in with (SONVELLA_BIN's by default).
 */
export async function syncWorld(prefix, { bin } = {}) {
  const fake = await startFakePeer("kestle");
  const kept = keptFolders(prefix);
  const audio = join(kept.root, "audio");
  mkdirSync(audio);
  const card = join(kept.root, "media", "WALKMAN");
  mkdirSync(card, { recursive: true });
  const drivesRoot = join(kept.root, "machine");
  plugCard(drivesRoot, card);
  const environment = () => ({ ...kept.env, SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: bus, SONVELLA_DRIVES_ROOT: drivesRoot });

  // `seconds` of a tone as FLAC or MP3.
  const tone = (name, frequency, kind, seconds = 1.5) => {
    const wav = join(audio, `${name}.wav`);
    execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", String(seconds), "sine", String(frequency)]);
    const file = join(audio, `${name}.${kind}`);
    if (kind === "flac") execFileSync("flac", ["-s", "-f", "-o", file, wav]);
    else execFileSync("lame", ["--quiet", "-b", "192", wav, file]);
    rmSync(wav);
    return file;
  };
  const track = (id, title, trackNo, file) => ({
    id,
    title,
    trackNo,
    discNo: 1,
    suffix: file.endsWith(".flac") ? "flac" : "mp3",
    size: statSync(file).size,
    duration: 1.5,
    file,
    canDownload: true,
  });

  const program = await enterOrigin(await startProgram({ env: environment(), ...(bin ? { bin } : {}) }));
  try {
    const answer = await program.signIn();
    if (answer.status !== 200) throw new Error(`signing in answered ${answer.status}`);
  } finally {
    await program.stop();
  }
  return {
    fake,
    kept,
    card,
    audio,
    tone,
    track,
    environment,
    log: () => fake.control("log"),
    catalog: (albums) => fake.control("catalog", { method: "POST", body: { albums } }),
    remove: async () => {
      await fake.stop();
      kept.remove();
    },
  };
}

/** Screenshots of the page at 1280x800 and 1024x700, light and dark, into `folder`. */
export async function shoot(page, folder, name) {
  mkdirSync(folder, { recursive: true });
  for (const [width, height] of [
    [1280, 800],
    [1024, 700],
  ]) {
    for (const scheme of ["light", "dark"]) {
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: scheme });
      await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), scheme === "dark").catch(() => {});
      await page.screenshot({ path: join(folder, `${name}-${width}x${height}-${scheme}.png`), fullPage: false });
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: "light" });
  await page.evaluate(() => document.documentElement.classList.toggle("dark", false)).catch(() => {});
}

/** The card status line of the Sync page, once it reads what `pattern` matches. */
export async function cardStatus(page, pattern, timeout = 30_000) {
  await page.waitForFunction((source) => new RegExp(source).test(document.querySelector("[data-testid=card-status]")?.textContent ?? ""), pattern.source, { timeout });
  return page.getByTestId("card-status").textContent();
}

/** The selected player's Sync button, once it can be clicked. */
export async function syncButton(page) {
  await page.waitForFunction(() => {
    const button = [...document.querySelectorAll(".sync-player .sync-actions button")].find((candidate) => candidate.textContent === "Sync");
    return button && !button.disabled;
  });
  return page.locator(".sync-player").getByRole("button", { name: "Sync", exact: true });
}

/** Adds the first player on the Sync page, picks the WALKMAN drive as its card and sends everything. */
export async function addPlayerWithCard(page, origin, name = "Walkman", { onScreen = async () => {} } = {}) {
  await page.goto(`${origin}/sync`);
  await page.getByRole("heading", { name: "Your player" }).waitFor();
  await onScreen("add-player");
  await page.getByLabel("Name").fill(name);
  await page.getByRole("button", { name: "Add player" }).click();
  await page.getByRole("heading", { name: "Connect your player" }).waitFor();
  await onScreen("walkthrough");
  await page.getByRole("button", { name: "Got it" }).click();
  await page.getByRole("button", { name: "Choose card", exact: true }).click();
  await page.getByRole("dialog", { name: `Which drive is ${name}?` }).waitFor();
  await onScreen("which-drive");
  await page.getByRole("button", { name: /WALKMAN \(sdz1\)/ }).click();
  await onScreen("card-chosen");
  await page.getByRole("radio", { name: "Everything" }).click();
  await page.waitForFunction(() => document.querySelector(".sync-choice.is-active")?.textContent === "Everything");
}

/**
 * Runs `body` with { world, browser, program, page } once a player has been added on the page and
 * its card chosen; `body` may swap `program` for a restarted one. Closes everything and removes the
 * world at the end.
 */
export async function withPlayerOnCard(world, body) {
  const browser = await launchBrowser({ colorScheme: "light", viewport: { width: 1280, height: 800 } });
  const held = { world, browser, program: null };
  try {
    held.program = await startProgram({ env: world.environment() });
    held.page = await browser.context.newPage();
    await held.page.goto(held.program.address);
    await addPlayerWithCard(held.page, held.program.origin);
    await cardStatus(held.page, /^Card found, not synced yet$/);
    await body(held);
  } finally {
    await browser.close();
    await held.program?.stop();
    await world.remove();
  }
}
