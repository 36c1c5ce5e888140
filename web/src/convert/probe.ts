// What FFmpeg's log says about a file's first audio stream, and whether the file is already in the
// format asked for (then it is copied as it is rather than converted again).
import type { ConvertFormatId } from "./convert_formats";

export interface AudioStream {
  codec: string;
  sampleRate: number;
  channels: number | null;
  bitDepth: number | null;
  float: boolean;
  kbps: number | null;
  /** The codec keeps every sample. */
  sonvella: boolean;
}

const STREAM = /Stream #\d+:\d+[^\n]*?: Audio: ([a-z0-9_]+)[^,\n]*, (\d+) Hz, ([^,\n]+), ([a-z0-9]+)(?: \((\d+) bit\))?(?:, (\d+) kb\/s)?/;
const LOSSLESS_CODECS = ["flac", "alac", "pcm_", "wavpack", "ape", "tta", "mlp", "truehd"];

function channelCount(layout: string): number | null {
  if (layout.includes("mono")) return 1;
  if (layout.includes("stereo")) return 2;
  const counted = /(\d+) channels/.exec(layout);
  if (counted) return Number(counted[1]);
  return layout.includes("5.1") ? 6 : null;
}

/** The first audio stream in the log of `ffmpeg -i file`, or null when there is none. */
export function parseAudioStream(log: string): AudioStream | null {
  const match = STREAM.exec(log);
  if (!match) return null;
  const [, codec, rate, layout, sampleFormat, bits, kbps] = match;
  const sonvella = LOSSLESS_CODECS.some((prefix) => codec.startsWith(prefix));
  const float = sampleFormat.startsWith("flt") || sampleFormat.startsWith("dbl") || codec.includes("pcm_f");
  let bitDepth: number | null = null;
  if (sonvella && !float) {
    if (bits) bitDepth = Number(bits);
    else if (sampleFormat.startsWith("s16")) bitDepth = 16;
    else if (sampleFormat.startsWith("s32")) bitDepth = 32;
  }
  return { codec, sampleRate: Number(rate), channels: channelCount(layout.trim()), bitDepth, float, kbps: kbps ? Number(kbps) : null, sonvella };
}

/**
 * A file is left as it is when it already has the target's codec; a lossy one only when its rate
 * is no more than the chosen quality (a little over counts as equal), since a lower target rate
 * asks for a smaller file.
 */
export function alreadyInFormat(stream: AudioStream, format: ConvertFormatId, quality: number | null): boolean {
  switch (format) {
    case "flac":
    case "alac":
      return stream.codec === format;
    case "mp3":
    case "aac":
      return stream.codec === format && (stream.kbps === null || quality === null || stream.kbps <= quality + 8);
    default:
      return false;
  }
}
