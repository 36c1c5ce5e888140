// The fixtures of the offline tests: albums of real FLAC files the fake Kestle serves.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

// Twelve FLAC files of distinct tones, and one track the service won't give.
export function twelveTracks(folder) {
  mkdirSync(folder, { recursive: true });
  const tracks = [];
  for (let n = 1; n <= 12; n++) {
    const wav = join(folder, `t${n}.wav`);
    const file = join(folder, `t${n}.flac`);
    execFileSync("sox", ["-V1", "-n", "-r", "44100", "-c", "1", "-b", "16", wav, "synth", n === 1 ? "3" : "0.3", "sine", String(200 + 40 * n)]);
    execFileSync("flac", ["-s", "-f", "-o", file, wav]);
    const size = readFileSync(file).length;
    tracks.push({ id: `t${n}`, title: `Song ${n}`, suffix: "flac", size, trackNo: n, discNo: 1, canDownload: true, file });
  }
  tracks.push({ id: "t13", title: "Locked", suffix: "flac", size: 10, trackNo: 13, canDownload: false });
  return tracks;
}
