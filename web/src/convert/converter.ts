// One FFmpeg worker of the converter: it loads the WebAssembly core from the program's own assets,
// probes a file, converts it, and proves a conversion between formats that keep every sample by
// hashing the decoded samples of both sides: the source's in the conversion's own run, which
// decodes them anyway, and the result's in one more run. An instance that threw is marked broken,
// so that the batch replaces it rather than feeding it the next file.
import { FFmpeg } from "@ffmpeg/ffmpeg";
import coreURL from "@ffmpeg/core?url";
import wasmURL from "@ffmpeg/core/wasm?url";
import { convertArgs, readSampleHash, sampleHashOutput } from "./args";
import { convertFormat, shortLabel, type ConvertFormatId } from "./convert_formats";
import { alreadyInFormat, parseAudioStream } from "./probe";

export type Conversion =
  | { kind: "failed"; reason: string }
  | { kind: "copied"; blob: Blob; reason: string }
  | { kind: "converted"; blob: Blob; checked: boolean };

/** What a batch asks of a converter instance; the page's is `AudioConverter`, tests use their own. */
export interface Converter {
  load(): Promise<void>;
  convert(file: File, format: ConvertFormatId, quality: number | null, progress: (share: number) => void): Promise<Conversion>;
  terminate(): void;
  /** Files and input bytes this instance has converted: its heap never shrinks, so it is replaced past a bound. */
  readonly files: number;
  readonly bytes: number;
  /** It threw or aborted: every later file would fail too. */
  readonly broken: boolean;
}

export const NOT_AUDIO = "This file doesn't look like audio.";
export const NOT_CONVERTED = "This file couldn't be converted.";

/** Where an instance's time went, in milliseconds, for the converter's bench. */
export interface ConverterStages {
  probe: number;
  convert: number;
  check: number;
  read: number;
}

const SOURCE_HASH = "/source-hash.txt";
const RESULT_HASH = "/result-hash.txt";
const randomLetters = () => Math.random().toString(36).slice(2, 10);

export class AudioConverter implements Converter {
  private readonly ffmpeg = new FFmpeg();
  private loading: Promise<void> | null = null;
  private lines: string[] = [];
  private progressTarget: ((share: number) => void) | null = null;
  files = 0;
  bytes = 0;
  broken = false;
  /** The name of the file being converted, for people (and tests) watching a run. */
  current: string | null = null;
  readonly stages: ConverterStages = { probe: 0, convert: 0, check: 0, read: 0 };

  constructor() {
    this.ffmpeg.on("log", ({ message }) => this.lines.push(message));
    this.ffmpeg.on("progress", ({ progress }) => {
      if (progress >= 0 && progress <= 1) this.progressTarget?.(progress);
    });
  }

  /** Loads the core once; later callers share the pending load. */
  load(): Promise<void> {
    this.loading ??= this.ffmpeg.load({ coreURL, wasmURL }).then(
      () => undefined,
      (error) => {
        this.broken = true;
        throw error;
      },
    );
    return this.loading;
  }

  /** Runs FFmpeg once; answers its exit code and the log of this run alone. */
  async run(args: string[]): Promise<{ code: number; log: string }> {
    this.lines = [];
    try {
      const code = await this.ffmpeg.exec(["-hide_banner", "-nostdin", ...args]);
      return { code, log: this.lines.join("\n") };
    } catch (error) {
      this.broken = true;
      throw error;
    }
  }

  /** The hash a run with `sampleHashOutput(…, hashFile)` wrote, or null when there is none; the file is deleted. */
  private async takeSampleHash(hashFile: string): Promise<string | null> {
    try {
      return readSampleHash(String(await this.ffmpeg.readFile(hashFile, "utf8")));
    } catch {
      return null;
    } finally {
      await this.ffmpeg.deleteFile(hashFile).catch(() => {});
    }
  }

  /** Runs `work` and adds its time to the stage. */
  private async timed<T>(stage: keyof ConverterStages, work: () => Promise<T>): Promise<T> {
    const start = performance.now();
    try {
      return await work();
    } finally {
      this.stages[stage] += performance.now() - start;
    }
  }

  async convert(file: File, formatId: ConvertFormatId, quality: number | null, progress: (share: number) => void): Promise<Conversion> {
    const format = convertFormat(formatId);
    const label = shortLabel(format);
    const folder = `/in${randomLetters()}`;
    const input = `${folder}/${file.name}`;
    const output = `/out.${format.extension}`;
    let mounted = false;
    this.current = file.name;
    this.files += 1;
    this.bytes += file.size;
    try {
      await this.load();
      await this.ffmpeg.createDir(folder);
      await this.ffmpeg.mount("WORKERFS" as never, { files: [file] }, folder);
      mounted = true;
      const stream = parseAudioStream((await this.timed("probe", () => this.run(["-i", input]))).log);
      if (!stream) return { kind: "failed", reason: NOT_AUDIO };
      if (alreadyInFormat(stream, formatId, quality)) return { kind: "copied", blob: file, reason: `Already ${label}, copied as it is.` };

      // A picture FFmpeg can't carry into the target fails the run: the second try leaves it out.
      // The output is deleted first every time, since FFmpeg won't write over what a failed run left.
      const proving = format.keepsEverySample && stream.sonvella;
      const sourceHash = proving ? sampleHashOutput(stream, SOURCE_HASH) : [];
      this.progressTarget = progress;
      let converted = false;
      for (const keepCover of [true, false]) {
        await this.ffmpeg.deleteFile(output).catch(() => {});
        const args = ["-i", input, ...convertArgs(formatId, stream, quality, keepCover), "-y", output, ...sourceHash];
        if ((await this.timed("convert", () => this.run(args))).code === 0) {
          converted = true;
          break;
        }
      }
      this.progressTarget = null;
      if (!converted) return { kind: "failed", reason: NOT_CONVERTED };

      let checked = false;
      if (proving) {
        const matches = await this.timed("check", async () => {
          const before = await this.takeSampleHash(SOURCE_HASH);
          const { code } = await this.run(["-i", output, ...sampleHashOutput(stream, RESULT_HASH)]);
          const after = code === 0 ? await this.takeSampleHash(RESULT_HASH) : null;
          return before !== null && before === after;
        });
        if (!matches) return { kind: "failed", reason: `The ${label} copy didn't match exactly (32-bit or float audio), so it was left out.` };
        checked = true;
      }
      const data = await this.timed("read", async () => (await this.ffmpeg.readFile(output)) as Uint8Array);
      return { kind: "converted", blob: new Blob([data as BlobPart], { type: "application/octet-stream" }), checked };
    } catch {
      return { kind: "failed", reason: NOT_CONVERTED };
    } finally {
      this.progressTarget = null;
      this.current = null;
      if (!this.broken) {
        for (const path of [output, SOURCE_HASH, RESULT_HASH]) await this.ffmpeg.deleteFile(path).catch(() => {});
        if (mounted) await this.ffmpeg.unmount(folder).catch(() => {});
        await this.ffmpeg.deleteDir(folder).catch(() => {});
      }
    }
  }

  terminate(): void {
    this.broken = true;
    this.ffmpeg.terminate();
  }
}
