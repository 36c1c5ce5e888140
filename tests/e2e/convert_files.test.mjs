// The converter of files on this computer, in headless Chromium on the real program (run under
// tests/shell/run_with_keyring.sh), signed in to the fake Kestle though nothing of it is used: the page converts inside itself with FFmpeg built
// for WebAssembly, and what it saves is checked with ffprobe, ffmpeg's sample hash, mutagen and
// unzip. Fixtures are made here with sox, flac, lame, ffmpeg and metaflac. Screens are checked with
// page_checks.mjs and photographed (SONVELLA_CONVERT_FILES_SHOTS, else tests/e2e/artifacts/convert_files/).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { screenProblems, watchPage } from "./page_checks.mjs";
import { keptFolders, waitFor } from "./program.mjs";
import { startSignedIn } from "./signed_in.mjs";

const SHOTS = process.env.SONVELLA_CONVERT_FILES_SHOTS || join(dirname(fileURLToPath(import.meta.url)), "artifacts", "convert_files");
const SIZES = [{ width: 1280, height: 800 }, { width: 1024, height: 700 }];
const folders = keptFolders("sonvella-convert-files-e2e-");
const fixtures = join(folders.root, "fixtures");
const saved = join(folders.root, "saved");
let session;
let page;
let watcher;

const run = (program, args, options = {}) => execFileSync(program, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
const at = (name) => join(fixtures, name);
const probe = (file) => JSON.parse(run("ffprobe", ["-v", "error", "-show_streams", "-show_format", "-of", "json", file], { encoding: "utf8" }));
/** SHA-256 of the decoded first audio stream as 32-bit samples: equal for two files with the same samples. */
const sampleHash = (file) => run("ffmpeg", ["-v", "error", "-i", file, "-map", "0:a:0", "-c:a", "pcm_s32le", "-f", "hash", "-hash", "sha256", "-"], { encoding: "utf8" }).trim();
const mutagen = (file) =>
  JSON.parse(
    run("/usr/bin/python3", ["-c", `
import json, sys, mutagen
f = mutagen.File(sys.argv[1])
tags = f.tags or {}
keys = list(tags.keys())
text = {k: str(tags[k]) for k in keys if not k.startswith("APIC") and k != "covr"}
print(json.dumps({"keys": keys, "text": text, "pictures": sum(1 for k in keys if k.startswith("APIC") or k == "covr")}))
`, file], { encoding: "utf8" }),
  );

function tagFlac(file, tags) {
  run("metaflac", ["--remove-all-tags", ...Object.entries(tags).map(([key, value]) => `--set-tag=${key}=${value}`), file]);
}

/** A zip whose one deflated entry says it unpacks to fewer bytes than it does. */
function lyingZip(file, entries, liar) {
  run("/usr/bin/python3", ["-c", `
import sys, zipfile, struct
out, liar, *entries = sys.argv[1:]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for path in entries:
        name, source = path.split("=", 1)
        z.write(source, name)
data = bytearray(open(out, "rb").read())
name = liar.encode()
# The central directory's and the local header's uncompressed size, both made smaller.
at = 0
while True:
    at = data.find(b"PK\\x01\\x02", at)
    if at < 0: break
    size = struct.unpack_from("<H", data, at + 28)[0]
    if data[at + 46:at + 46 + size] == name:
        struct.pack_into("<I", data, at + 24, 1000)
        local = struct.unpack_from("<I", data, at + 42)[0]
        struct.pack_into("<I", data, local + 22, 1000)
    at += 4
open(out, "wb").write(data)
`, file, liar, ...entries]);
}

before(async () => {
  rmSync(SHOTS, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
  mkdirSync(fixtures, { recursive: true });
  mkdirSync(saved, { recursive: true });
  // Pictures: a JPEG cover and a GIF that an MP4 file can't carry.
  run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=0x3366aa:s=64x64", "-frames:v", "1", at("cover.jpg")]);
  run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", at("c.gif")]);
  // 24-bit FLAC at 96 kHz.
  run("sox", ["-n", "-r", "96000", "-b", "24", "-c", "2", at("hires.flac"), "synth", "1.5", "sine", "440", "sine", "660", "gain", "-3"]);
  // Float WAV: its samples fall between the steps of 24-bit integers.
  run("sox", ["-n", "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "2", at("float.wav"), "synth", "1", "sine", "300", "gain", "-7"]);
  // 5.1 at 96 kHz with tags and a cover.
  run("sox", ["-n", "-r", "96000", "-b", "24", "-c", "6", at("surround.wav"), "synth", "1.5", "sine", "220"]);
  run("flac", ["-s", "-f", "-o", at("surround.flac"), at("surround.wav")]);
  tagFlac(at("surround.flac"), { TITLE: "Wide Room", ARTIST: "Nell", ALBUM: "Rooms", TRACKNUMBER: "3" });
  run("metaflac", [`--import-picture-from=3|image/jpeg|||${at("cover.jpg")}`, at("surround.flac")]);
  // A FLAC with a GIF picture.
  run("sox", ["-n", "-r", "44100", "-b", "16", "-c", "2", at("gif.flac"), "synth", "1", "sine", "500"]);
  tagFlac(at("gif.flac"), { TITLE: "Red Light", ARTIST: "Oren" });
  run("metaflac", [`--import-picture-from=3|image/gif|||${at("c.gif")}`, at("gif.flac")]);
  // An album in a zip: two tracks, an MP3 already at a low rate, folder art, the Mac's leftovers,
  // notes, and one track whose entry lies about its size.
  run("sox", ["-n", "-r", "44100", "-b", "16", "-c", "2", at("t1.wav"), "synth", "1", "sine", "330"]);
  run("sox", ["-n", "-r", "44100", "-b", "16", "-c", "2", at("t2.wav"), "synth", "1", "sine", "350"]);
  run("lame", ["--quiet", "-b", "128", at("t1.wav"), at("t3.mp3")]);
  writeFileSync(at("notes.txt"), "liner notes\n");
  lyingZip(at("Harbor.zip"), [
    `Harbor/01 Pier.wav=${at("t1.wav")}`,
    `Harbor/02 Dock.wav=${at("t2.wav")}`,
    `Harbor/03 Bay.mp3=${at("t3.mp3")}`,
    `Harbor/cover.jpg=${at("cover.jpg")}`,
    `Harbor/04 Swell.wav=${at("t2.wav")}`,
    `__MACOSX/Harbor/._01 Pier.wav=${at("notes.txt")}`,
    `Harbor/.DS_Store=${at("notes.txt")}`,
    `Harbor/notes.txt=${at("notes.txt")}`,
  ], "Harbor/04 Swell.wav");
  // Forty short tracks, and one long enough to be caught while it converts.
  mkdirSync(at("many"));
  for (let n = 1; n <= 40; n++) run("sox", ["-n", "-r", "22050", "-b", "16", "-c", "1", at(`many/${String(n).padStart(2, "0")}.wav`), "synth", "0.2", "sine", String(200 + n * 10)]);
  run("sox", ["-n", "-r", "44100", "-b", "16", "-c", "2", at("long.wav"), "synth", "120", "sine", "440"]);

  session = await startSignedIn({ browser: { viewport: SIZES[0] } });
  page = session.page;
  watcher = watchPage(page);
  // The converter's first load compiles about 30 MB of WebAssembly: give it room on a busy machine.
  page.setDefaultTimeout(120_000);
});

after(async () => {
  await session?.stop();
  folders.remove();
});

const filesInput = () => page.locator('input[type="file"][aria-label="Choose files or a zip"]');
const row = (name) => page.locator(".convert-item", { has: page.locator(".convert-item-name", { hasText: name }) });
/** Screenshots at both sizes, light and dark, after the shared screen checks; back to the first size, light. */
async function shoot(name) {
  const problems = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: theme });
      problems.push(...await screenProblems(page, watcher, { where: `/convert/files ${name} at ${size.width}x${size.height}, ${theme}` }));
      await page.screenshot({ path: join(SHOTS, `${name}-${size.width}x${size.height}-${theme}.png`) });
    }
  }
  await page.setViewportSize(SIZES[0]);
  await page.emulateMedia({ colorScheme: "light" });
  assert.deepEqual(problems, []);
}

const mainButton = (name) => page.getByRole("button", { name, exact: true });

async function startOver(format) {
  if (await page.getByRole("button", { name: "Clear" }).isVisible()) await page.getByRole("button", { name: "Clear" }).click();
  await page.getByText("Drop your music here").waitFor();
  await page.getByRole("radio", { name: new RegExp(`^${format}`) }).check();
}

async function convertAndWait(format) {
  await mainButton(`Convert to ${format}`).click();
  await page.getByText(/^Done/).waitFor({ timeout: 300_000 });
}

/** Presses the download button and answers the saved file's path. */
async function download(label) {
  const [event] = await Promise.all([page.waitForEvent("download"), mainButton(label).click()]);
  const path = join(saved, event.suggestedFilename());
  await event.saveAs(path);
  return path;
}

test("the empty page and the file list look right at both sizes, light and dark", { timeout: 300_000 }, async () => {
  await session.open("/convert/files");
  await page.getByText("Drop your music here").waitFor();
  assert.equal(await page.title(), "Convert · Sonvella");
  await shoot("empty");
  await page.getByRole("radio", { name: /^MP3/ }).check();
  await filesInput().setInputFiles([at("hires.flac"), at("t3.mp3"), at("notes.txt")]);
  await page.getByText("2 files ready").waitFor();
  await page.getByText("2 audio files · 1 other file left out").waitFor();
  await shoot("list");
});

test("a 24-bit FLAC becomes a 24-bit ALAC with the same samples, proven in the page", { timeout: 300_000 }, async () => {
  await startOver("ALAC");
  await filesInput().setInputFiles([at("hires.flac")]);
  await convertAndWait("ALAC");
  await row("hires.flac").getByText("Checked: every sample matches.").waitFor();
  const file = await download("Download");
  assert.match(file, /hires\.m4a$/);
  const stream = probe(file).streams.find((one) => one.codec_type === "audio");
  assert.equal(stream.codec_name, "alac");
  assert.equal(Number(stream.bits_per_raw_sample), 24);
  assert.equal(sampleHash(file), sampleHash(at("hires.flac")));
});

test("float WAV to FLAC is left out, since FLAC can't hold its samples exactly", { timeout: 300_000 }, async () => {
  await startOver("FLAC");
  await filesInput().setInputFiles([at("float.wav")]);
  await mainButton("Convert to FLAC").click();
  await row("float.wav").getByText("The FLAC copy didn't match exactly (32-bit or float audio), so it was left out.").waitFor({ timeout: 300_000 });
  await row("float.wav").getByText("Not converted", { exact: true }).waitFor();
  await mainButton("Convert to FLAC").waitFor();
});

test("5.1 at 96 kHz to MP3 becomes stereo at 48 kHz with its tags and cover", { timeout: 300_000 }, async () => {
  await startOver("MP3");
  await filesInput().setInputFiles([at("surround.flac")]);
  await convertAndWait("MP3");
  const file = await download("Download");
  const stream = probe(file).streams.find((one) => one.codec_type === "audio");
  assert.deepEqual([stream.codec_name, stream.channels, stream.sample_rate], ["mp3", 2, "48000"]);
  const tags = mutagen(file);
  assert.deepEqual([tags.text.TIT2, tags.text.TPE1, tags.text.TALB, tags.text.TRCK], ["Wide Room", "Nell", "Rooms", "3"]);
  assert.equal(tags.pictures, 1);
});

test("a FLAC with a GIF picture converts to AAC without the picture", { timeout: 300_000 }, async () => {
  await startOver("AAC");
  await filesInput().setInputFiles([at("gif.flac")]);
  await convertAndWait("AAC");
  const file = await download("Download");
  const stream = probe(file).streams.find((one) => one.codec_type === "audio");
  assert.equal(stream.codec_name, "aac");
  const tags = mutagen(file);
  assert.equal(tags.text["©nam"], "['Red Light']");
  assert.equal(tags.pictures, 0);
});

test("a zip: its album converts, folder art comes along, a lying entry fails alone, and the result zip tests clean", { timeout: 300_000 }, async () => {
  await startOver("MP3");
  await page.getByRole("radio", { name: "192" }).click();
  await filesInput().setInputFiles([at("Harbor.zip")]);
  await page.getByText("4 audio files · Harbor/Harbor · 1 other file left out").waitFor();
  await convertAndWait("MP3");
  await page.getByText("Done, 1 not converted").waitFor();
  await row("04 Swell.wav").getByText("This file couldn't be read from the zip.").waitFor();
  await row("03 Bay.mp3").getByText("Already MP3, copied as it is.").waitFor();
  await shoot("done");
  const file = await download("Download zip");
  assert.match(file, /Harbor \(MP3\)\.zip$/);
  run("unzip", ["-tq", file]);
  const names = run("unzip", ["-Z1", file], { encoding: "utf8" }).trim().split("\n").sort();
  assert.deepEqual(names, ["Harbor/Harbor/01 Pier.mp3", "Harbor/Harbor/02 Dock.mp3", "Harbor/Harbor/03 Bay.mp3", "Harbor/Harbor/cover.jpg"]);
  // What was copied is the very file that went in.
  const bay = run("unzip", ["-p", file, "Harbor/Harbor/03 Bay.mp3"]);
  assert.ok(bay.equals(readFileSync(at("t3.mp3"))));
});

test("forty files under a low recycle bound: several core loads, every file done", { timeout: 600_000 }, async () => {
  await page.evaluate(() => window.sonvellaSettings.setItem("sonvella.converter.recycle", JSON.stringify({ files: 8 })));
  await page.reload();
  await page.getByText("Drop your music here").waitFor();
  await page.getByRole("radio", { name: /^FLAC/ }).check();
  await filesInput().setInputFiles(Array.from({ length: 40 }, (_, n) => at(`many/${String(n + 1).padStart(2, "0")}.wav`)));
  await page.getByText("40 files ready").waitFor();
  await convertAndWait("FLAC");
  assert.equal(await page.getByText("Done", { exact: true }).count(), 1);
  assert.equal(await page.locator('.convert-item[data-status="done"]').count(), 40);
  const loads = await page.evaluate(() => window.sonvellaConverters.loads);
  assert.ok(loads >= 5, `${loads} core loads`);
});

test("an abort in one run fails only that file", { timeout: 600_000 }, async () => {
  await page.evaluate(() => window.sonvellaSettings.removeItem("sonvella.converter.recycle"));
  await page.reload();
  await page.getByText("Drop your music here").waitFor();
  await page.getByRole("radio", { name: /^MP3/ }).check();
  await filesInput().setInputFiles([at("many/01.wav"), at("long.wav"), at("many/02.wav"), at("many/03.wav"), at("many/04.wav")]);
  await mainButton("Convert to MP3").click();
  await row("long.wav").locator('[aria-label="Converting"]').waitFor({ timeout: 300_000 });
  await waitFor(() => page.evaluate(() => window.sonvellaConverters.current.some((one) => one.current === "long.wav")), "long.wav in a converter");
  await page.evaluate(() => window.sonvellaConverters.current.find((one) => one.current === "long.wav").terminate());
  await page.getByText("Done, 1 not converted").waitFor({ timeout: 300_000 });
  await row("long.wav").getByText("This file couldn't be converted.").waitFor();
  assert.equal(await page.locator('.convert-item[data-status="done"]').count(), 4);
});
