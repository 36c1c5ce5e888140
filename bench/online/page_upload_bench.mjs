// tests/shell/run_with_keyring.sh node bench/online/page_upload_bench.mjs [--files 12] [--megabytes 30]
//   [--bin build/apps/desktop/sonvella]
// A 12-file album of about 30 MB a file sent as the Upload page sends it: picked as a folder in
// headless Chromium, hashed in the page's worker, checked with the service, then tus through the
// local origin in 8 MiB chunks, three files at once, timed from "Upload 12 tracks" until the page
// says it finished. Beside it, in the same run, curl -T sending the same bytes straight to the fake
// Kestle (one creation and one PATCH per file, one after another). Target: at least 0.6x curl's
// speed. The browser is driven without network events (quiet_browser.mjs): with them, Chromium
// copies every chunk into the driver's channel, and that, not the page, would be timed.
import { execFileSync } from "node:child_process";
import { randomFillSync } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakePeer } from "../../tests/e2e/fake_peer.mjs";
import { keptFolders, startProgram } from "../../tests/e2e/program.mjs";
import { launchQuietBrowser } from "../../tests/e2e/quiet_browser.mjs";
import { FAKE_ACCOUNT } from "../../tests/e2e/signed_in.mjs";
import { pageTimings, timelineLines } from "./upload_timeline.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const options = { files: 12, megabytes: 30, bin: join(here, "../../build/apps/desktop/sonvella") };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const fileCount = Number(options.files);
const fileBytes = Math.round(Number(options.megabytes) * 1000 * 1000);
process.env.SONVELLA_BIN ??= options.bin;

if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
  console.error("Run this under tests/shell/run_with_keyring.sh: signing in keeps the token in a keyring.");
  process.exit(2);
}

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const rate = (bytes, ms) => `${(bytes / 1e6 / (ms / 1000)).toFixed(0)} MB/s`;

const kept = keptFolders("sonvella-bench-page-upload-");
const album = join(kept.root, "Bench - Album");
mkdirSync(album);
const paths = [];
for (let n = 1; n <= fileCount; n += 1) {
  // Noise behind a FLAC signature: no two files alike, nothing the service already holds.
  const bytes = randomFillSync(Buffer.alloc(fileBytes));
  bytes.write("fLaC", 0);
  const path = join(album, `${String(n).padStart(2, "0")} Track ${n}.flac`);
  writeFileSync(path, bytes);
  paths.push(path);
}
const total = fileCount * fileBytes;

let fake;
let program;
let browser;
try {
  fake = await startFakePeer("kestle");
  program = await startProgram({ env: { ...kept.env, SONVELLA_SERVER: fake.base, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS } });
  browser = await launchQuietBrowser();
  await fake.control("find-candidates", { method: "POST", body: { candidates: [] } });
  await browser.open(program.address);
  const signedIn = await browser.evaluate(async (account) => {
    const reply = await fetch("/api/auth/signin", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(account) });
    return reply.status;
  }, FAKE_ACCOUNT);
  if (signedIn !== 200) throw new Error(`signing in answered ${signedIn}`);
  await browser.open(`${program.origin}/upload`);
  await browser.waitFor(() => document.querySelector('input[aria-label="Choose a folder"]') !== null, null, 120_000);
  await browser.setInputFiles('input[aria-label="Choose a folder"]', [album]);
  const uploadButton = `Upload ${fileCount} tracks`;
  await browser.waitFor((name) => [...document.querySelectorAll("button")].some((button) => button.textContent.trim() === name && !button.disabled), uploadButton, 120_000);

  await browser.evaluate(() => {
    performance.setResourceTimingBufferSize(100_000);
    // Long tasks on the page's thread: time the thread that starts every request was not free.
    window.benchLongTasks = [];
    new PerformanceObserver((list) => window.benchLongTasks.push(...list.getEntries().map((entry) => ({ start: entry.startTime, duration: entry.duration })))).observe({ type: "longtask" });
  });
  const clicked = Date.now();
  let started = performance.now();
  await browser.evaluate((name) => [...document.querySelectorAll("button")].find((button) => button.textContent.trim() === name).click(), uploadButton);
  await browser.waitFor(
    (count) => document.body.innerText.split("\n").some((line) => line.trim().startsWith(`Finished ${count} files, ${count} added`)),
    fileCount,
    1_800_000,
  );
  const pageMs = performance.now() - started;
  const finished = Date.now();
  const log = await fake.control("log");
  const timings = await browser.evaluate(pageTimings);
  const timeline = timelineLines({ clicked, finished, page: timings, log });
  if (options.dump) writeFileSync(options.dump, JSON.stringify({ clicked, finished, page: timings, log: log.map(({ headers, body, ...entry }) => entry) }, null, 1));
  const chunks = log.filter((entry) => entry.method === "PATCH" && entry.path.startsWith("/api/uploads/"));
  const open = await fake.control("uploads/open");

  // The reference: the same bytes with curl straight to the service, one file after another.
  const [{ token }] = await fake.control("tokens");
  const headers = join(kept.root, "headers.txt");
  started = performance.now();
  for (const path of paths) {
    execFileSync("curl", ["-sS", "-f", "-o", "/dev/null", "-D", headers, "-X", "POST", "-H", `Authorization: Bearer ${token}`,
      "-H", "X-Sonvella-App-Version: bench", "-H", "Tus-Resumable: 1.0.0", "-H", `Upload-Length: ${statSync(path).size}`,
      "-H", "Upload-Metadata: filename YS5mbGFj,relativePath YS5mbGFj", `${fake.base}/api/uploads`]);
    const location = /^location: *(\S+)/im.exec(readFileSync(headers, "utf8"))[1];
    execFileSync("curl", ["-sS", "-f", "-o", "/dev/null", "-X", "PATCH", "-H", `Authorization: Bearer ${token}`,
      "-H", "Tus-Resumable: 1.0.0", "-H", "Upload-Offset: 0", "-H", "Content-Type: application/offset+octet-stream",
      "-T", path, new URL(location, fake.base).href]);
  }
  const curlMs = performance.now() - started;

  console.log(`album of ${fileCount} files, ${(total / 1e6).toFixed(0)} MB, sent as the Upload page sends it:`);
  console.log(`  through the page     ${seconds(pageMs)}  ${rate(total, pageMs)}  (${chunks.length} chunks, at most ${open.most} uploads open at once)`);
  console.log(`  curl -T to the fake  ${seconds(curlMs)}  ${rate(total, curlMs)}`);
  console.log(`  page speed / curl    ${(curlMs / pageMs).toFixed(2)}x (target at least 0.6x)`);
  console.log("where the page's time went (from the click):");
  for (const line of timeline) console.log(line);
} finally {
  await browser?.close();
  await program?.stop();
  await fake?.stop();
  kept.remove();
}
