// Opening a zip download in the page: refuses zips it can't or shouldn't open (too many entries,
// damaged, password protected, unpacking far past their size), cleans the entries' names, and
// groups the music and folder art into albums whose files are opened only when they are uploaded.
import { sampleRateLabel } from "./file_tags";
import { albumKeyOf, extensionOf, fileKind, isIgnoredPath, isZipPath, lastSegment } from "./file_kinds";
import { listZipEntries, readZipEntry, type ZipEntryRecord } from "./zip_entries";
import { ZIP_UNREADABLE } from "./zip_texts";

export type ZipErrorCode = "too-many" | "corrupt" | "encrypted" | "bomb";

export class ZipError extends Error {
  constructor(readonly code: ZipErrorCode, message: string) {
    super(message);
  }
}

export interface ZipLimits {
  maxEntries: number;
  bombRatio: number;
  bombFloor: number; // bytes unpacked before the ratio counts
}

export const ZIP_LIMITS: ZipLimits = { maxEntries: 5000, bombRatio: 20, bombFloor: 104857600 };

export interface ZipFileEntry {
  path: string;
  size: number;
  kind: "audio" | "art";
  /** The entry as a file named by its last segment and dated with the zip's time. */
  open: (signal?: AbortSignal) => Promise<File>;
}

export interface ZipAlbum {
  key: string;
  title: string;
  tracks: number;
  formats: string[];
  cover: boolean;
  bytes: number;
  files: ZipFileEntry[];
}

export interface ZipScan {
  albums: ZipAlbum[];
  other: { count: number; exts: string[] };
  nested: string[];
  bytes: number;
}

const grouped = new Intl.NumberFormat("en-US");


/** Backslashes read as slashes; control characters, blank, "." and ".." segments and a drive ("C:") dropped. */
export function cleanZipPath(name: string): string {
  const segments = name
    .replace(/\\/g, "/")
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f]/g, "")
    .split("/")
    .map((segment) => segment.trim())
    .filter((segment) => segment !== "" && segment !== "." && segment !== "..");
  if (segments.length > 0 && /^[A-Za-z]:$/.test(segments[0])) segments.shift();
  return segments.join("/");
}

/** The zip's name as a folder: cleaned, without ".zip", "Zip" when nothing is left. */
export function zipFolderName(name: string): string {
  const cleaned = cleanZipPath(lastSegment(name)).replace(/\.zip$/i, "").replace(/\//g, " ").trim();
  return cleaned || "Zip";
}

const byFrequency = (counts: Map<string, number>) => [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([ext]) => ext);
const numeric = new Intl.Collator("en", { numeric: true, sensitivity: "base" });


/** "FLAC 24/96" from a FLAC stream info block or a WAVE "fmt " chunk in the first bytes; null when neither is there. */
export function formatFromHead(extension: string, head: Uint8Array): string | null {
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const text = (start: number, end: number) => String.fromCharCode(...head.subarray(start, end));
  if (extension === "flac" && head.length >= 22 && text(0, 4) === "fLaC") {
    const rate = (head[18] << 12) | (head[19] << 4) | (head[20] >> 4);
    const bits = (((head[20] & 1) << 4) | (head[21] >> 4)) + 1;
    return rate > 0 ? `FLAC ${bits}/${sampleRateLabel(rate)}` : null;
  }
  if (extension === "wav" && head.length >= 12 && text(0, 4) === "RIFF" && text(8, 12) === "WAVE") {
    for (let at = 12; at + 24 <= head.length;) {
      const size = view.getUint32(at + 4, true);
      if (text(at, at + 4) === "fmt ") return `WAV ${view.getUint16(at + 22, true)}/${sampleRateLabel(view.getUint32(at + 12, true))}`;
      at += 8 + size + (size & 1);
    }
  }
  return null;
}

async function formatLabels(zip: Blob, files: { entry: ZipEntryRecord; path: string }[]): Promise<string[]> {
  const labels: string[] = [];
  const seen = new Set<string>();
  for (const { entry, path } of files) {
    const extension = extensionOf(path);
    if (seen.has(extension)) continue;
    seen.add(extension);
    let label = extension === "aif" ? "AIFF" : extension.toUpperCase();
    if (extension === "flac" || extension === "wav") {
      const head = await readZipEntry(zip, entry, { limit: 512 }).then((blob) => blob.arrayBuffer()).catch(() => null);
      if (head) label = formatFromHead(extension, new Uint8Array(head)) ?? label;
    }
    if (!labels.includes(label)) labels.push(label);
  }
  return labels;
}

export async function scanZip(file: File, limits: ZipLimits = ZIP_LIMITS): Promise<ZipScan> {
  let listed: Awaited<ReturnType<typeof listZipEntries>>;
  try {
    listed = await listZipEntries(file, limits.maxEntries);
  } catch {
    throw new ZipError("corrupt", ZIP_UNREADABLE);
  }
  if (!Array.isArray(listed))
    throw new ZipError("too-many", `This zip has more than ${grouped.format(limits.maxEntries)} files. Unzip it on your computer, then drop the folders.`);
  const entries = listed.filter((entry) => !entry.folder && !entry.link);
  if (entries.some((entry) => entry.encrypted))
    throw new ZipError("encrypted", "This zip is password protected. Unzip it on your computer, then drop the folder.");
  const unpacked = entries.reduce((sum, entry) => sum + entry.size, 0);
  if (unpacked > limits.bombFloor && unpacked > limits.bombRatio * file.size) {
    const ratio = grouped.format(Math.round(unpacked / Math.max(1, file.size)));
    throw new ZipError("bomb", `This zip would unpack to ${ratio} times its size. Music does not do that, so it was not opened.`);
  }

  const kept: { entry: ZipEntryRecord; path: string; kind: "audio" | "art" }[] = [];
  const otherExts = new Map<string, number>();
  const nested: string[] = [];
  let otherCount = 0;
  const countOther = (path: string) => {
    otherCount += 1;
    const extension = extensionOf(path);
    if (extension) otherExts.set(extension, (otherExts.get(extension) ?? 0) + 1);
  };
  const seen = new Set<string>();
  for (const entry of entries) {
    const path = cleanZipPath(entry.name);
    if (!path || isIgnoredPath(path) || seen.has(path)) continue;
    seen.add(path);
    if (isZipPath(path)) {
      nested.push(path);
      countOther(path);
      continue;
    }
    const { kind } = fileKind(path);
    if (kind === "unsupported") countOther(path);
    else kept.push({ entry, path, kind });
  }

  const tops = new Set(kept.map(({ path }) => (path.includes("/") ? path.split("/")[0] : "")));
  if (!(tops.size === 1 && !tops.has(""))) {
    const prefix = zipFolderName(file.name);
    for (const item of kept) item.path = `${prefix}/${item.path}`;
  }

  const albums = new Map<string, { key: string; music: typeof kept; art: typeof kept }>();
  for (const item of kept.filter((item) => item.kind === "audio")) {
    const key = albumKeyOf(item.path);
    if (!albums.has(key)) albums.set(key, { key, music: [], art: [] });
    albums.get(key)!.music.push(item);
  }
  for (const item of kept.filter((item) => item.kind === "art")) {
    const album = albums.get(albumKeyOf(item.path));
    if (album) album.art.push(item);
    else countOther(item.path);
  }

  const opener = (entry: ZipEntryRecord, path: string) => async (signal?: AbortSignal) =>
    new File([await readZipEntry(file, entry, { signal })], lastSegment(path), { lastModified: file.lastModified });
  const scanned: ZipAlbum[] = [];
  for (const album of albums.values()) {
    album.music.sort((a, b) => numeric.compare(a.path, b.path));
    const files = [...album.music, ...album.art].map(({ entry, path, kind }) => ({ path, size: entry.size, kind, open: opener(entry, path) }));
    scanned.push({
      key: album.key,
      title: album.key.split("/").join(" · "),
      tracks: album.music.length,
      formats: await formatLabels(file, album.music),
      cover: album.art.length > 0,
      bytes: album.music.reduce((sum, { entry }) => sum + entry.size, 0),
      files,
    });
  }
  scanned.sort((a, b) => numeric.compare(a.key, b.key));
  return {
    albums: scanned,
    other: { count: otherCount, exts: byFrequency(otherExts) },
    nested,
    bytes: scanned.reduce((sum, album) => sum + album.bytes, 0),
  };
}
