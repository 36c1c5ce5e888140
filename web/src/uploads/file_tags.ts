// What a picked music file's own tags say, read in the page before anything uploads: names,
// numbers, year, genre, length and the format's label ("FLAC 24/96", "MP3 320"), and its embedded
// picture when asked. The tag reader is loaded only once a file is read.
import type { IAudioMetadata } from "music-metadata";
import { extensionOf } from "./file_kinds";

export interface FileTags {
  album?: string;
  albumArtist?: string;
  artist?: string;
  title?: string;
  year?: number;
  genre?: string;
  trackNo?: number;
  discNo?: number;
  duration?: number;
  format?: string;
  picture?: Blob;
}

/** A sample rate in kHz: "44.1", "96". */
export function sampleRateLabel(hertz: number): string {
  const kilo = Math.round(hertz / 100) / 10;
  return Number.isInteger(kilo) ? String(kilo) : kilo.toFixed(1);
}

function formatName(path: string, codec: string | undefined): string {
  const extension = extensionOf(path);
  if (extension === "m4a") return /alac/i.test(codec ?? "") ? "ALAC" : "AAC";
  if (extension === "aif") return "AIFF";
  return extension.toUpperCase();
}

/** "FLAC 24/96" for files that keep every sample, "MP3 320" for the others, the bare name without figures. */
export function formatLabel(path: string, format: IAudioMetadata["format"]): string {
  const name = formatName(path, format.codec);
  if (format.lossless && format.bitsPerSample && format.sampleRate) return `${name} ${format.bitsPerSample}/${sampleRateLabel(format.sampleRate)}`;
  if (!format.lossless && format.bitrate) return `${name} ${Math.round(format.bitrate / 1000)}`;
  return name;
}

const text = (value: string | undefined | null) => (value?.trim() ? value.trim() : undefined);
const positive = (value: number | null | undefined) => (Number.isInteger(value) && value! > 0 ? value! : undefined);

/** What the parsed tags say, without empty values. */
export function tagsFromMetadata(path: string, metadata: Pick<IAudioMetadata, "common" | "format">): FileTags {
  const { common, format } = metadata;
  const picture = common.picture?.[0];
  const tags: FileTags = {
    album: text(common.album),
    albumArtist: text(common.albumartist),
    artist: text(common.artist),
    title: text(common.title),
    year: positive(common.year),
    genre: text(common.genre?.[0]),
    trackNo: positive(common.track?.no),
    discNo: positive(common.disk?.no),
    duration: typeof format.duration === "number" && format.duration > 0 ? Math.round(format.duration * 1000) / 1000 : undefined,
    format: formatLabel(path, format),
    picture: picture ? new Blob([picture.data as BlobPart], { type: picture.format }) : undefined,
  };
  return Object.fromEntries(Object.entries(tags).filter(([, value]) => value !== undefined)) as FileTags;
}

/** The file's tags (its picture only when `picture`); null when they can't be read. */
export async function readFileTags(file: Blob, path: string, { picture = false } = {}): Promise<FileTags | null> {
  try {
    const { parseBlob } = await import("music-metadata");
    return tagsFromMetadata(path, await parseBlob(file, { duration: false, skipCovers: !picture }));
  } catch {
    return null;
  }
}

/** Runs `read` over `items`, at most `atOnce` at a time; answers in the items' order. */
export async function readAtMost<T, R>(items: readonly T[], atOnce: number, read: (item: T) => Promise<R>): Promise<R[]> {
  const results: R[] = new Array(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await read(items[index]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(atOnce, items.length) }, lane));
  return results;
}
