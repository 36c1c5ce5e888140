// How music put online is stored: the what-to-store choice (conversion) and whether details are
// filled in from MusicBrainz. Both live in local storage, shared by every way of putting music
// online, and every view that shows them follows a change at once.
import { setStored, useStored } from "../settings/stored_choice";
import { storage } from "../services/storage";

export const CONVERT_KEY = "sonvella.upload.convert";
export const DETAILS_KEY = "sonvella.upload.details";

export type UploadConvert = "keep" | "flac" | "aac" | "mp3";
export type UploadDetails = "fill" | "keep";

const CONVERTS: readonly UploadConvert[] = ["keep", "flac", "aac", "mp3"];

/** An unknown stored value reads as "keep". */
export const readConvert = (stored: string | null): UploadConvert =>
  CONVERTS.includes(stored as UploadConvert) ? (stored as UploadConvert) : "keep";
export const readDetails = (stored: string | null): UploadDetails => (stored === "keep" ? "keep" : "fill");

export const uploadConvert = () => readConvert(storage.get(CONVERT_KEY));
export const uploadDetails = () => readDetails(storage.get(DETAILS_KEY));

/** Stored only when it is not the default. */
export const setUploadConvert = (value: UploadConvert) => setStored(CONVERT_KEY, value === "keep" ? null : value);
export const setUploadDetails = (value: UploadDetails) => setStored(DETAILS_KEY, value === "fill" ? null : value);

export const useUploadConvert = () => readConvert(useStored(CONVERT_KEY));
export const useUploadDetails = () => readDetails(useStored(DETAILS_KEY));

/** Converting to a smaller format keeps only the smaller file. */
export const isLossyConvert = (value: UploadConvert) => value === "aac" || value === "mp3";

export const CONVERT_CHOICES: { value: UploadConvert; label: string; note: string }[] = [
  { value: "keep", label: "Keep originals (recommended)", note: "Your files exactly as uploaded, in full quality." },
  {
    value: "flac", label: "Lossless FLAC (every sample kept)",
    note: "Lossless: every sample is kept. WAV and AIFF become FLAC, checked sample for sample. Other files are kept as uploaded.",
  },
  {
    value: "aac", label: "Smaller files (AAC 256)",
    note: "Files that keep every sample become AAC 256. Lossy files are kept as uploaded.",
  },
  {
    value: "mp3", label: "Smaller files (MP3 320)",
    note: "Files that keep every sample become MP3 320. Lossy files are kept as uploaded.",
  },
];

export const DETAILS_CHOICES: { value: UploadDetails; label: string; note: string }[] = [
  {
    value: "fill", label: "Fill in from MusicBrainz (recommended)",
    note: "Album, artist, year, track titles and cover, when the match is near-certain. Written into the files, and you can undo it.",
  },
  {
    value: "keep", label: "Keep my files’ tags as they are",
    note: "Nothing is filled in on its own. Matches wait on the album for you to use or dismiss.",
  },
];

export const PERMANENT_WARNING =
  "Converting to a smaller format is permanent: Sonvella keeps only the smaller file, so keep your originals somewhere else.";
