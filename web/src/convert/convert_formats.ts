// The formats files on this computer can be converted to, in the order the page offers them.

export interface ConvertFormat {
  id: "mp3" | "aac" | "flac" | "alac" | "wav" | "aiff";
  label: string;
  extension: string;
  keepsEverySample: boolean;
  /** Bit rates in kbps, best first; none for the formats that keep every sample. */
  qualities: readonly number[];
  short: string;
  note: string;
}

export const convertFormats: readonly ConvertFormat[] = [
  { id: "mp3", label: "MP3", extension: "mp3", keepsEverySample: false, qualities: [320, 256, 192, 128], short: "Plays everywhere", note: "Plays on everything." },
  {
    id: "aac",
    label: "AAC (.m4a)",
    extension: "m4a",
    keepsEverySample: false,
    qualities: [256, 192, 128],
    short: "Small, sounds great",
    note: "Smaller than MP3 at the same quality. Apple devices and most players.",
  },
  {
    id: "flac",
    label: "FLAC",
    extension: "flac",
    keepsEverySample: true,
    qualities: [],
    short: "Every sample, half the size of WAV",
    note: "Keeps every sample at about half the size of WAV. Plays almost everywhere.",
  },
  {
    id: "alac",
    label: "ALAC (.m4a)",
    extension: "m4a",
    keepsEverySample: true,
    qualities: [],
    short: "Every sample, for Apple Music",
    note: "Keeps every sample, for Apple Music and iTunes.",
  },
  { id: "wav", label: "WAV", extension: "wav", keepsEverySample: true, qualities: [], short: "For DJs, editing, CDs", note: "Uncompressed. For DJ software, editing and CDs." },
  { id: "aiff", label: "AIFF", extension: "aiff", keepsEverySample: true, qualities: [], short: "Uncompressed, for Mac", note: "Uncompressed, the Mac way. Keeps tags." },
];

export type ConvertFormatId = ConvertFormat["id"];

export function convertFormat(id: ConvertFormatId): ConvertFormat {
  return convertFormats.find((format) => format.id === id)!;
}

/** "AAC (.m4a)" is "AAC" in sentences and zip names. */
export function shortLabel(format: ConvertFormat): string {
  return format.label.replace(/\s*\(.*\)$/, "");
}

/** "MP3 320", "FLAC": the short label with the quality when there is one. */
export function targetLabel(format: ConvertFormat, quality: number | null): string {
  return quality ? `${shortLabel(format)} ${quality}` : shortLabel(format);
}
