// Turns what the user dropped or picked into items to convert: audio files and cover art are kept,
// zips are listed and their entries become items too. A zip entry is only read when its item's
// turn comes, so a large zip never sits in memory whole.
import { extensionOf } from "../formats/formats";

const AUDIO_EXTENSIONS = new Set(["flac", "wav", "aif", "aiff", "m4a", "mp4", "mp3", "ogg", "oga", "opus", "aac", "wma", "ape", "wv", "caf", "alac"]);
const ART_NAMES = /^(cover|folder|front|album)\.(jpe?g|png|webp)$/i;

export const isAudioPath = (path: string) => AUDIO_EXTENSIONS.has(extensionOf(path));
/** Cover art: a path part named cover, folder, front or album, as a JPEG, PNG or WebP picture. */
export const isArtPath = (path: string) => path.split("/").some((part) => ART_NAMES.test(part));
const isZipPath = (path: string) => extensionOf(path) === "zip";

export interface PickedFile {
  /** The path inside a dropped or picked folder, else the name. */
  path: string;
  file: Blob;
}

export interface ZipListing {
  filename: string;
  directory: boolean;
  /** The size the zip declares for the entry once unpacked. */
  size?: number;
}

/** What the page asks of its zip reader: the entries' names, and one entry's data later on. */
export interface ZipAccess {
  list(zip: Blob): Promise<ZipListing[]>;
  read(zip: Blob, filename: string): Promise<Blob>;
}

export interface InputItem {
  path: string;
  art: boolean;
  size: number;
  /** The file's data; for a zip entry it is read from the zip when called. */
  open(): Promise<Blob>;
}

/** The entry's path with "/" for every backslash and no leading slash, or null to skip it silently. */
export function zipEntryPath(filename: string): string | null {
  const path = filename.replace(/\\/g, "/").replace(/^\/+/, "");
  if (path.startsWith("__MACOSX/")) return null;
  if (path.split("/").some((part) => part.startsWith("."))) return null;
  return path;
}

/** The new items in order and how many files were left out as neither audio nor cover art. */
export async function expandInputs(picked: readonly PickedFile[], zips: ZipAccess): Promise<{ items: InputItem[]; leftOut: number }> {
  const items: InputItem[] = [];
  let leftOut = 0;
  for (const { path, file } of picked) {
    if (isZipPath(path)) {
      const base = path.replace(/\.zip$/i, "");
      let entries: ZipListing[];
      try {
        entries = await zips.list(file);
      } catch {
        leftOut += 1;
        continue;
      }
      for (const entry of entries) {
        if (entry.directory) continue;
        const inside = zipEntryPath(entry.filename);
        if (inside === null || inside === "") continue;
        if (!isAudioPath(inside) && !isArtPath(inside)) {
          leftOut += 1;
          continue;
        }
        items.push({ path: `${base}/${inside}`, art: isArtPath(inside), size: entry.size ?? 0, open: () => zips.read(file, entry.filename) });
      }
    } else if (isAudioPath(path) || isArtPath(path)) {
      items.push({ path, art: isArtPath(path), size: file.size, open: async () => file });
    } else {
      leftOut += 1;
    }
  }
  return { items, leftOut };
}
