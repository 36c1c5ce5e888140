// The formats a CD can be ripped to, their qualities and read speeds, and the size a rip takes.
import type { RipSettings } from "./types";

export interface RipFormat {
  id: string;
  label: string;
  keepsEverySample: boolean;
  /** Size of the file against the CD's raw audio, for the formats that keep every sample. */
  sizeRatio: number;
  note: string;
}

export const RIP_FORMATS: readonly RipFormat[] = [
  { id: "flac", label: "FLAC", keepsEverySample: true, sizeRatio: 0.58, note: "The smallest of the four. Plays almost everywhere, and in Sonvella." },
  { id: "alac", label: "ALAC", keepsEverySample: true, sizeRatio: 0.61, note: "Apple's format that keeps every sample (.m4a), for Apple Music and iPhone." },
  { id: "wav", label: "WAV", keepsEverySample: true, sizeRatio: 1, note: "Uncompressed. For DJ and editing software." },
  { id: "aiff", label: "AIFF", keepsEverySample: true, sizeRatio: 1, note: "Uncompressed, the Mac way, with tags and cover." },
  { id: "mp3", label: "MP3", keepsEverySample: false, sizeRatio: 0, note: "Plays on everything: car stereos, old iPods, any phone." },
  { id: "aac", label: "AAC", keepsEverySample: false, sizeRatio: 0, note: "Smaller than MP3 at the same quality (.m4a). Apple devices and most players." },
];

/**
 * The settings panel's note on a format: its own line, then what its group has in common. Lossy
 * copies go in a folder of their own, named with the label, so they never mix with the others.
 */
export function formatNote(id: string | null | undefined): string {
  const format = ripFormat(id);
  if (format.keepsEverySample) return `${format.note} All four are bit-perfect copies of the CD.`;
  return `${format.note} Lossy: a smaller copy that leaves out detail you may not hear. It goes in its own folder, the album's name with "(${format.label})" after it, so it never mixes with your other rips.`;
}

/** The format of an id; an unknown id counts as FLAC. */
export function ripFormat(id: string | null | undefined): RipFormat {
  return RIP_FORMATS.find((format) => format.id === id) ?? RIP_FORMATS[0];
}

export const MP3_QUALITIES: readonly { id: string; label: string; kbps: number }[] = [
  { id: "320", label: "320 kbps (best)", kbps: 320 },
  { id: "v0", label: "V0 (about 245 kbps)", kbps: 245 },
  { id: "256", label: "256 kbps", kbps: 256 },
  { id: "192", label: "192 kbps", kbps: 192 },
];

export const AAC_RATES: readonly number[] = [192, 160, 128];

export const READ_SPEEDS: readonly { label: string; value: number | null }[] = [
  { label: "Fastest", value: null },
  { label: "24x", value: 24 },
  { label: "16x", value: 16 },
  { label: "8x", value: 8 },
  { label: "4x", value: 4 },
];

/** The AAC rate shown and used: a stored rate outside the list shows as 192. */
export function aacRate(stored: unknown): number {
  return AAC_RATES.includes(stored as number) ? (stored as number) : AAC_RATES[0];
}

export function aacRateLabel(kbps: number): string {
  return kbps === AAC_RATES[0] ? `${kbps} kbps (best)` : `${kbps} kbps`;
}

function mp3Kbps(quality: unknown): number {
  return MP3_QUALITIES.find((q) => q.id === quality)?.kbps ?? 320;
}

type SizeSettings = Pick<RipSettings, "format" | "quality">;

const CD_BYTES_PER_SECOND = 176_400;

/** The bytes a rip of this many seconds of audio takes in the settings' format. */
export function estimateRipBytes(seconds: number, settings: SizeSettings): number {
  const format = ripFormat(settings.format);
  if (format.keepsEverySample) return seconds * CD_BYTES_PER_SECOND * format.sizeRatio;
  const kbps = format.id === "mp3" ? mp3Kbps(settings.quality?.mp3) : aacRate(settings.quality?.aacKbps);
  return (seconds * kbps * 1000) / 8;
}

/** "1.2 GB" from 10^9 bytes up, else whole megabytes: "312 MB". */
export function formatRipSize(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.round(bytes / 1e6)} MB`;
}

/** "FLAC", "MP3 V0", "MP3 320", "AAC 160": the label with the lossy formats' quality. */
export function formatWithQuality(settings: SizeSettings): string {
  const format = ripFormat(settings.format);
  if (format.id === "mp3") {
    const quality = MP3_QUALITIES.find((q) => q.id === settings.quality?.mp3) ?? MP3_QUALITIES[0];
    return `MP3 ${quality.id === "v0" ? "V0" : quality.kbps}`;
  }
  if (format.id === "aac") return `AAC ${aacRate(settings.quality?.aacKbps)}`;
  return format.label;
}
