// The library conversion page in headless Chromium on the real program (run under
// tests/shell/run_with_keyring.sh), signed in to the fake Kestle service: albums chosen from the
// page's address, and "Download zip" saving the service's zip into the Downloads folder. Screens are
// checked with page_checks.mjs and photographed (SONVELLA_CONVERT_SHOTS, else
// tests/e2e/artifacts/convert/).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { screenProblems, watchPage } from "./page_checks.mjs";
import { keptFolders, waitFor } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const SHOTS = process.env.SONVELLA_CONVERT_SHOTS || join(dirname(fileURLToPath(import.meta.url)), "artifacts", "convert");
const SIZES = [{ width: 1280, height: 800 }, { width: 1024, height: 700 }];
const folders = keptFolders("sonvella-convert-e2e-");
// What the page asked of the desktop, one JSON line each (SONVELLA_SHELL_CALLS).
const shellCalls = join(folders.root, "shell-calls.jsonl");
const recordedCalls = () =>
  existsSync(shellCalls) ? readFileSync(shellCalls, "utf8").trim().split("\n").filter(Boolean).map((line) => JSON.parse(line)) : [];
const track = (id, title, trackNo) => ({ id, title, trackNo, duration: 200, suffix: "flac", size: 1000, canDownload: true });
const CATALOG = [
  { id: "ka", name: "Far Shore", artist: "Wren", year: 2020, hasArt: false, tracks: [track("ka1", "Tide", 1), track("ka2", "Reef", 2)] },
  { id: "kb", name: "Low Tide", artist: "Wren", year: 2021, hasArt: false, tracks: [track("kb1", "Ebb", 1)] },
  { id: "kc", name: "Harbor Lights", artist: "Nell", year: 2018, hasArt: false, tracks: [track("kc1", "Pier", 1)] },
];
let session;
let fake;
let program;
let page;
let watcher;

before(async () => {
  rmSync(SHOTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
  session = await startSignedIn({
    env: { ...folders.env, SONVELLA_SHELL_CALLS: shellCalls },
    browser: { viewport: SIZES[0] },
    seed: (service) => service.control("catalog", { method: "POST", body: { albums: CATALOG } }),
  });
  ({ fake, program, page } = session);
  watcher = watchPage(page);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

const box = (name) => page.getByRole("checkbox", { name });

test("/convert?album=a&album=b starts with both chosen, and Download zip saves the zip into Downloads", { timeout: 120_000 }, async () => {
  await page.goto(`${program.origin}/convert?album=ka&album=kb`);
  await box("Far Shore").waitFor();
  assert.equal(await page.title(), "Convert · Sonvella");
  assert.deepEqual([await box("Far Shore").isChecked(), await box("Low Tide").isChecked(), await box("Harbor Lights").isChecked()], [true, true, false]);
  await page.getByText("2 albums as MP3 320").waitFor();

  // A search keeps earlier choices and adds only what it shows.
  await page.getByLabel("Search albums").fill("harbor");
  await page.getByRole("button", { name: "Choose shown" }).click();
  await page.getByLabel("Search albums").fill("");
  await page.getByText("3 albums as MP3 320").waitFor();
  await page.getByRole("radio", { name: /FLAC/ }).first().check();
  await page.getByText("3 albums as FLAC").waitFor();

  const problems = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      problems.push(...await screenProblems(page, watcher, { where: `/convert at ${size.width}x${size.height}, ${theme}` }));
      await page.screenshot({ path: join(SHOTS, `convert-${size.width}x${size.height}-${theme}.png`) });
    }
  }
  assert.deepEqual(problems, []);

  // The zip is held a moment, as a real one takes a while, so the bar's downloading line is seen.
  await fake.control("faults", { method: "POST", body: { method: "GET", prefix: "/api/convert/", actions: [{ delayMs: 4000 }] } });
  await page.getByRole("button", { name: "Download zip" }).click();
  await page.getByText("Downloading 4 songs. Each one is converted as it downloads, so a big zip takes a while.").waitFor();
  await page.locator(".toast").getByText("Saving to Downloads…").waitFor();
  // Once saved, the bar says so in place of the download it was waiting for.
  const bar = page.locator(".convert-bar");
  await bar.getByText("Saved Sonvella (FLAC).zip to Downloads").waitFor({ timeout: 30_000 });
  assert.equal(await bar.getByText(/^Downloading/).count(), 0);
  const downloads = join(program.home, "home", "Downloads");
  const zip = await waitFor(() => existsSync(downloads) && readdirSync(downloads).find((name) => name.endsWith(".zip")), "the zip in Downloads");
  execFileSync("unzip", ["-tq", join(downloads, zip)]);
  const names = execFileSync("unzip", ["-Z1", join(downloads, zip)], { encoding: "utf8" }).trim().split("\n").sort();
  assert.deepEqual(names, ["Nell - Harbor Lights/01 Pier.flac", "Wren - Far Shore/01 Tide.flac", "Wren - Far Shore/02 Reef.flac", "Wren - Low Tide/01 Ebb.flac"]);
  const converts = (await fake.control("log")).filter((entry) => entry.method === "POST" && entry.path === "/api/convert");
  assert.deepEqual(JSON.parse(converts.at(-1).body), { format: "flac", albumIds: ["ka", "kb", "kc"], playlistIds: [] });

  // The saved zip is shown in the file manager from the toast (photographed in both themes while
  // it stays), and from the bar, which keeps the offer once the toast is gone.
  const saved = join(downloads, zip);
  const toast = page.locator(".toast").filter({ hasText: "Saved Sonvella (FLAC).zip to Downloads" });
  const reveal = toast.getByRole("button", { name: "Show in Files" });
  await reveal.waitFor();
  for (const theme of ["dark", "light"]) {
    await page.emulateMedia({ colorScheme: theme });
    await toast.screenshot({ path: join(SHOTS, `convert-saved-toast-${theme}.png`) });
  }
  await reveal.click();
  await waitFor(() => recordedCalls().some((call) => call.call === "reveal" && call.path === saved), "the zip shown from the toast");
  await toast.waitFor({ state: "detached" });
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      problems.push(...await screenProblems(page, watcher, { where: `/convert saved at ${size.width}x${size.height}, ${theme}` }));
      await page.screenshot({ path: join(SHOTS, `convert-saved-${size.width}x${size.height}-${theme}.png`) });
    }
  }
  assert.deepEqual(problems, []);
  await bar.getByRole("button", { name: "Show in Files" }).click();
  await waitFor(() => recordedCalls().filter((call) => call.call === "reveal" && call.path === saved).length === 2, "the zip shown from the bar");
  assert.deepEqual(recordedCalls().map((call) => call.call), ["reveal", "reveal"]);
});
