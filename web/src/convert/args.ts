// FFmpeg's arguments for one conversion and for the hash of a file's decoded samples.
import type { ConvertFormatId } from "./convert_formats";
import type { AudioStream } from "./probe";

const DEFAULT_KBPS: Partial<Record<ConvertFormatId, number>> = { mp3: 320, aac: 256 };

/** The arguments after the input, up to (not including) the output path. */
export function convertArgs(format: ConvertFormatId, stream: AudioStream, quality: number | null, keepCover: boolean): string[] {
  const highResolution = stream.bitDepth !== null ? stream.bitDepth > 16 : stream.float;
  const cover = keepCover ? ["-map", "0:v:0?", "-c:v", "copy", "-disposition:v:0", "attached_pic"] : ["-vn"];
  const fit: string[] = [];
  if ((stream.channels ?? 0) > 2) fit.push("-ac", "2");
  if (stream.sampleRate > 48000) fit.push("-ar", "48000");
  const bitRate = `${quality ?? DEFAULT_KBPS[format]}k`;
  const first = ["-map", "0:a:0", "-map_metadata", "0"];
  switch (format) {
    case "mp3":
      return [...first, ...cover, ...fit, "-c:a", "libmp3lame", "-b:a", bitRate, "-id3v2_version", "3", "-f", "mp3"];
    case "aac":
      return [...first, ...cover, ...fit, "-c:a", "aac", "-b:a", bitRate, "-movflags", "+faststart", "-f", "ipod"];
    case "flac":
      return [
        ...first,
        ...cover,
        "-c:a",
        "flac",
        "-compression_level",
        "8",
        ...(highResolution ? ["-sample_fmt", "s32", "-bits_per_raw_sample", "24"] : ["-sample_fmt", "s16"]),
        "-f",
        "flac",
      ];
    case "alac":
      return [
        ...first,
        ...cover,
        "-c:a",
        "alac",
        ...(highResolution ? ["-sample_fmt", "s32p", "-bits_per_raw_sample", "24"] : ["-sample_fmt", "s16p"]),
        "-movflags",
        "+faststart",
        "-f",
        "ipod",
      ];
    case "wav":
      return [...first, "-vn", "-c:a", highResolution ? "pcm_s24le" : "pcm_s16le", "-f", "wav"];
    case "aiff":
      return [...first, ...cover, "-c:a", highResolution ? "pcm_s24be" : "pcm_s16be", "-write_id3v2", "1", "-f", "aiff"];
  }
}

/**
 * The output that writes the SHA-256 of the decoded first audio stream to `hashFile`, added to a run
 * so that the samples it decodes anyway are hashed in the same pass. Integer samples are hashed as
 * 32-bit integers and anything else as 64-bit floats: both hold every value of their side exactly,
 * so equal hashes mean equal samples, with the fewest bytes to hash.
 */
export function sampleHashOutput(stream: AudioStream, hashFile: string): string[] {
  const samples = stream.bitDepth !== null ? "pcm_s32le" : "pcm_f64le";
  return ["-map", "0:a:0", "-c:a", samples, "-f", "hash", "-hash", "sha256", "-y", hashFile];
}

/** The 64 hex digits after "SHA256=" in the hash file, or null. */
export function readSampleHash(text: string): string | null {
  return /SHA256=([0-9a-f]{64})/i.exec(text)?.[1].toLowerCase() ?? null;
}
