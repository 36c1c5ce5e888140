// The audio file types the page knows, and the short quality label of a track ("FLAC 24/96",
// "MP3 320").

export const audioMimeTypes: Record<string, string> = {
  flac: "audio/flac",
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  ogg: "audio/ogg",
  opus: "audio/ogg",
  wav: "audio/wav",
  aiff: "audio/aiff",
  aif: "audio/aiff",
};

/** The text after the last "." in lower case, or "" when there is none. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function isKnownAudioType(extension: string): boolean {
  return Object.prototype.hasOwnProperty.call(audioMimeTypes, extension);
}

const STANDARD_RATES = [32, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];

export interface QualityFacts {
  suffix: string;
  sonvella: boolean;
  bitDepth?: number | null;
  sampleRate?: number | null;
  bitRate?: number | null;
}

function kiloHertz(sampleRate: number): string {
  const khz = sampleRate / 1000;
  return Number.isInteger(khz) ? String(khz) : khz.toFixed(1);
}

/** "FLAC 16/44.1", "ALAC 24/96", "MP3 320", "AAC 256", or the format name alone. */
export function qualityLabel(track: QualityFacts): string {
  const suffix = (track.suffix ?? "").toLowerCase();
  const name = suffix === "m4a" ? (track.sonvella ? "ALAC" : "AAC") : suffix.toUpperCase();
  if (track.sonvella && track.bitDepth && track.sampleRate) {
    return `${name} ${track.bitDepth}/${kiloHertz(track.sampleRate)}`;
  }
  if (track.bitRate) {
    const rate = track.bitRate;
    const standard = [...STANDARD_RATES].reverse().find((r) => rate >= 0.97 * r);
    const tolerance = suffix === "mp3" ? 1.03 : 1.2;
    const shown = standard !== undefined && rate <= standard * tolerance ? standard : Math.round(rate);
    return `${name} ${shown}`;
  }
  return name;
}

/**
 * The album page's note on files converted on the way into the Kestle: nothing when no track was
 * converted, "Converted from FLAC on upload" when all came from one type, else the general line.
 */
export function conversionNote(tracks: readonly { convertedFrom?: string | null }[]): string {
  const from = new Set<string>();
  let converted = 0;
  for (const track of tracks) {
    if (typeof track.convertedFrom !== "string" || track.convertedFrom === "") continue;
    converted += 1;
    from.add(track.convertedFrom.toUpperCase());
  }
  if (converted === 0) return "";
  return from.size === 1 && converted === tracks.length ? `Converted from ${[...from][0]} on upload` : "Some tracks were converted on upload";
}
