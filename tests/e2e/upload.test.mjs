// The Upload page in headless Chromium against the real program and the fake Kestle service (run
// under tests/shell/run_with_keyring.sh): a picked folder reviewed, then uploaded by the page with
// tus through the local origin, and the same folder again.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { writeFlacFiles } from "./local_library.mjs";
import { keptFolders } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const TIMEOUT = { timeout: 180_000 };
const MiB = 1 << 20;
const folders = keptFolders("sonvella-upload-e2e-");
const album = join(folders.root, "picked", "Nell - Harbor Lights");
const SONGS = Array.from({ length: 10 }, (_, i) => ({
  file: `${String(i + 1).padStart(2, "0")} Song ${i + 1}.flac`, title: `Song ${i + 1}`, album: "Harbor Lights", artist: "Nell", track: i + 1,
}));
let session;
let fake;
let program;
let page;

before(async () => {
  mkdirSync(album, { recursive: true });
  writeFlacFiles(album, SONGS);
  writeFileSync(join(album, "cover.jpg"), Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1]));
  writeFileSync(join(album, "album.cue"), 'FILE "01 Song 1.flac" WAVE\n');
  session = await startSignedIn({ env: folders.env, browser: { viewport: { width: 1280, height: 800 } } });
  ({ fake, program, page } = session);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

const requestsOf = (log, method, prefix) => log.filter((entry) => entry.method === method && entry.path.startsWith(prefix));
const metadataOf = (entry) => Object.fromEntries(entry.headers.find(([name]) => name.toLowerCase() === "upload-metadata")[1]
  .split(",").map((pair) => pair.split(" ")).map(([key, value]) => [key, Buffer.from(value, "base64").toString("utf8")]));

async function pickFolder() {
  await page.goto(`${program.origin}/upload`);
  await page.getByText("Drop folders, files or .zip").waitFor();
  await page.getByLabel("Choose a folder").setInputFiles(album);
  await page.getByRole("heading", { name: "Ready to upload" }).waitFor();
}

test("a picked folder is reviewed, then its music and folder art go up three at a time, the rest stays", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await fake.control("uploads/open", { method: "POST" });
  await pickFolder();
  const bytes = await page.locator(".upload-review-line").textContent();
  assert.match(bytes, /^1 album · 10 tracks · \d+(\.\d)? KB$/);
  await page.getByText("1 other file will stay on your computer: only music and folder art (cover.jpg, folder.jpg) are uploaded.").waitFor();

  await page.getByRole("button", { name: "Upload 10 tracks" }).click();
  await page.getByText("Finished 11 files, 10 added, 1 folder art, 1 other file skipped").waitFor({ timeout: 60_000 });

  const log = await fake.control("log");
  const checks = requestsOf(log, "POST", "/api/library/check").map((entry) => JSON.parse(entry.body).files.length);
  assert.ok(checks.length > 0 && checks.every((count) => count <= 200), String(checks));
  assert.equal(checks.reduce((a, b) => a + b, 0), 10);
  const creations = requestsOf(log, "POST", "/api/uploads").map(metadataOf);
  assert.deepEqual(creations.map((metadata) => metadata.relativePath).sort(),
    [...SONGS.map((song) => `Nell - Harbor Lights/${song.file}`), "Nell - Harbor Lights/cover.jpg"].sort());
  for (const metadata of creations) {
    assert.equal(metadata.filename, metadata.relativePath.split("/").pop());
    assert.equal(metadata.convert, "keep");
  }
  assert.ok(requestsOf(log, "PATCH", "/api/uploads/").every((entry) => entry.bodyLength <= 8 * MiB));
  const open = await fake.control("uploads/open");
  assert.ok(open.most <= 3 && open.most >= 1, JSON.stringify(open));
  const uploads = await fake.control("uploads");
  for (const song of SONGS) {
    const upload = uploads.find((entry) => entry.metadata.relativePath.endsWith(`/${song.file}`));
    execFileSync("cmp", [upload.file, join(album, song.file)]);
  }
});

test("the same folder again uploads no music: every song is already there", TIMEOUT, async () => {
  await fake.control("reset", { method: "POST" });
  await pickFolder();
  await page.getByRole("button", { name: "Upload 10 tracks" }).click();
  await page.getByText(/^Finished 11 files, 10 already there/).waitFor({ timeout: 60_000 });
  assert.equal(await page.getByText("Already there", { exact: true }).count(), 10);
  const creations = requestsOf(await fake.control("log"), "POST", "/api/uploads").map(metadataOf);
  assert.deepEqual(creations.map((metadata) => metadata.filename), ["cover.jpg"]);
});
