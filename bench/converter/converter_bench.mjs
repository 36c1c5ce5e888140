// tests/shell/run_with_keyring.sh node bench/converter/converter_bench.mjs [--tracks 10] [--seconds 30]
// [--bin PROGRAM]: the converter of files in headless Chromium on the real program, converting a
// generated album of WAV tracks to FLAC and then to MP3 320, beside Debian's ffmpeg run natively
// with -threads 1 and the same arguments, one file after the other, in the same run. The page's
// first batch loads the WebAssembly core first: that load is printed apart from the conversion.
// The page proves every FLAC sample for sample (the source's samples hashed in the conversion's own
// run, the result decoded and hashed in one more), so the native FLAC reference is printed both
// bare and with the same proof, and the page's time is broken down into its stages.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { keptFolders } from "../../tests/e2e/program.mjs";
import { startSignedIn } from "../../tests/e2e/signed_in.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const options = { tracks: 10, seconds: 30, bin: join(here, "../../build/apps/desktop/sonvella") };
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
process.env.SONVELLA_BIN ??= options.bin;

const folders = keptFolders("sonvella-bench-converter-");
const album = join(folders.root, "Album");
const native = join(folders.root, "native");
mkdirSync(album, { recursive: true });
mkdirSync(native, { recursive: true });
const tracks = Array.from({ length: Number(options.tracks) }, (_, n) => join(album, `${String(n + 1).padStart(2, "0")} Track.wav`));
tracks.forEach((path, n) =>
  execFileSync("sox", ["-V1", "-n", "-r", "44100", "-b", "16", "-c", "2", path, "synth", String(options.seconds), "pinknoise", "sine", String(220 + 20 * n), "gain", "-6"]),
);

// The arguments the page gives FFmpeg for a 16-bit stereo WAV (web/src/convert/args.ts).
const START = ["-map", "0:a:0", "-map_metadata", "0", "-map", "0:v:0?", "-c:v", "copy", "-disposition:v:0", "attached_pic"];
const TARGETS = [
  { label: "FLAC", format: "FLAC", args: [...START, "-c:a", "flac", "-compression_level", "8", "-sample_fmt", "s16", "-f", "flac"], extension: "flac" },
  { label: "MP3 320", format: "MP3", args: [...START, "-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "3", "-f", "mp3"], extension: "mp3" },
];
const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;
const ffmpeg = (args) => execFileSync("ffmpeg", ["-hide_banner", "-nostdin", "-v", "error", "-threads", "1", ...args], { stdio: "ignore" });
// The page hashes integer samples as 32-bit integers (sampleHashOutput in web/src/convert/args.ts).
const sampleHash = (name) => ["-map", "0:a:0", "-c:a", "pcm_s32le", "-f", "hash", "-hash", "sha256", "-y", join(native, name)];

function nativeRun(target, proof) {
  const start = process.hrtime.bigint();
  for (const track of tracks) {
    const out = join(native, `out.${target.extension}`);
    ffmpeg(["-i", track, ...target.args, "-y", out, ...(proof ? sampleHash("source.txt") : [])]);
    if (proof) ffmpeg(["-i", out, ...sampleHash("result.txt")]);
  }
  return seconds(start);
}

// What the page's converters spent on each stage, summed over its instances, in seconds.
const pageStages = (page) =>
  page.evaluate(() => {
    const sums = {};
    for (const instance of window.sonvellaConverters.current) {
      for (const [stage, ms] of Object.entries(instance.stages)) sums[stage] = (sums[stage] ?? 0) + ms / 1000;
    }
    return sums;
  });
const stagesText = (now, before) =>
  Object.entries(now)
    .map(([stage, total]) => `${stage} ${(total - (before[stage] ?? 0)).toFixed(2)} s`)
    .join(", ");

const session = await startSignedIn({ browser: { viewport: { width: 1280, height: 800 } } });
try {
  const { page } = session;
  page.setDefaultTimeout(900_000);
  await session.open("/convert/files");
  await page.locator('input[type="file"][aria-label="Choose files or a zip"]').setInputFiles(tracks);
  await page.getByText(`${tracks.length} files ready`).waitFor();
  console.log(`converter: ${tracks.length} WAV tracks of ${options.seconds} s, 16-bit 44.1 kHz stereo`);
  for (const [index, target] of TARGETS.entries()) {
    if (index > 0) await page.getByRole("radio", { name: new RegExp(`^${target.format}`) }).check();
    const stagesBefore = index > 0 ? await pageStages(page) : {};
    const start = process.hrtime.bigint();
    await page.getByRole("button", { name: `Convert to ${target.format}`, exact: true }).click();
    await page.getByText("Converting 1 of", { exact: false }).waitFor();
    const load = seconds(start);
    const loaded = process.hrtime.bigint();
    await page.getByText("Done", { exact: true }).waitFor();
    const inPage = seconds(loaded);
    const lanes = await page.evaluate(() => window.sonvellaConverters.size);
    const stages = stagesText(await pageStages(page), stagesBefore);
    const bare = nativeRun(target, false);
    const proven = target.extension === "flac" ? nativeRun(target, true) : null;
    if (index === 0) console.log(`  core's first load: ${load.toFixed(2)} s`);
    console.log(`  to ${target.label}: page ${inPage.toFixed(2)} s with ${lanes} worker(s); native ffmpeg -threads 1 ${bare.toFixed(2)} s, ratio ${(inPage / bare).toFixed(2)}x (target <= 4x)`);
    console.log(`    the page's stages: ${stages}`);
    if (proven !== null) console.log(`    native with the same sample proof ${proven.toFixed(2)} s, ratio ${(inPage / proven).toFixed(2)}x`);
  }
} finally {
  await session.stop();
  folders.remove();
}
