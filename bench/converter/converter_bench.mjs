// tests/shell/run_with_keyring.sh node bench/converter/converter_bench.mjs [--tracks 10] [--seconds 30]
// [--bin PROGRAM]: the converter of files in headless Chromium on the real program, converting a
// generated album of WAV tracks to FLAC and then to MP3 320, beside Debian's ffmpeg run natively
// with -threads 1 and the same arguments, one file after the other, in the same run. The page's
// first batch loads the WebAssembly core first: that load is printed apart from the conversion.
// The page proves every FLAC sample for sample (two more decodes per file), so the native FLAC
// reference is printed both bare and with the same proof.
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
const sampleHash = (path) => ffmpeg(["-i", path, "-map", "0:a:0", "-c:a", "pcm_f64le", "-f", "hash", "-hash", "sha256", "-y", join(native, "hash.txt")]);

function nativeRun(target, proof) {
  const start = process.hrtime.bigint();
  for (const track of tracks) {
    const out = join(native, `out.${target.extension}`);
    ffmpeg(["-i", track, ...target.args, "-y", out]);
    if (proof) {
      sampleHash(track);
      sampleHash(out);
    }
  }
  return seconds(start);
}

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
    const start = process.hrtime.bigint();
    await page.getByRole("button", { name: `Convert to ${target.format}`, exact: true }).click();
    await page.getByText("Converting 1 of", { exact: false }).waitFor();
    const load = seconds(start);
    const loaded = process.hrtime.bigint();
    await page.getByText("Done", { exact: true }).waitFor();
    const inPage = seconds(loaded);
    const lanes = await page.evaluate(() => window.sonvellaConverters.size);
    const bare = nativeRun(target, false);
    const proven = target.extension === "flac" ? nativeRun(target, true) : null;
    if (index === 0) console.log(`  core's first load: ${load.toFixed(2)} s`);
    console.log(`  to ${target.label}: page ${inPage.toFixed(2)} s with ${lanes} worker(s); native ffmpeg -threads 1 ${bare.toFixed(2)} s, ratio ${(inPage / bare).toFixed(2)}x (target <= 4x)`);
    if (proven !== null) console.log(`    native with the same sample proof ${proven.toFixed(2)} s, ratio ${(inPage / proven).toFixed(2)}x`);
  }
} finally {
  await session.stop();
  folders.remove();
}
