// The picks shown for review before anything uploads: music grouped into albums by folder (disc
// folders merged), each with its folder art, the albums found inside picked zips, and the files
// that will stay on the computer.
import { countLabel, formatSize } from "../services/format";
import { albumKeyOf, extensionOf, fileKind, isIgnoredPath, isZipPath, lastSegment } from "./file_kinds";
import type { CardStatus } from "./lookup";
import type { PickedFile } from "./store";
import type { ZipScan } from "./zip_scan";

/** A music or art file of a card: a picked file, or an entry of a zip opened when it is read. */
export interface ReviewFile {
  path: string;
  size: number;
  open: () => Promise<Blob>;
}

export interface ReviewAlbum {
  id: string;
  folder: string;
  tracks: number;
  bytes: number;
  exts: string[];
  files: ReviewFile[];
  art: ReviewFile | null;
  /** For an album found in a zip: the zip's id and name, and its files' format labels. */
  zip?: { id: string; name: string };
  formats?: string[];
}

/** A zip picked for review: being read, read (with what is inside), or refused. */
export interface PickedZip {
  id: string;
  file: File;
  status: "reading" | "ready" | "error";
  scan?: ZipScan;
  error?: string;
}

export interface Review {
  albums: ReviewAlbum[];
  other: number;
  /** Some picked zip holds zips of its own, which are not opened. */
  nested: boolean;
}

/** A picked zip's id: its name, size and modification time. */
export const zipPickId = (file: File) => [file.name, file.size, file.lastModified].join("|");

const ART_ORDER = ["cover", "folder", "front", "album"];
const artRank = (path: string) => ART_ORDER.indexOf(lastSegment(path).replace(/\.[^.]*$/, "").toLowerCase());
const numeric = new Intl.Collator("en", { numeric: true, sensitivity: "base" });
const byFrequency = (paths: readonly string[]) => {
  const counts = new Map<string, number>();
  for (const path of paths) counts.set(extensionOf(path), (counts.get(extensionOf(path)) ?? 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([ext]) => ext);
};
const pickedFile = (pick: PickedFile): ReviewFile => ({ path: pick.path, size: pick.file.size, open: async () => pick.file });

function zipAlbums(zip: PickedZip): ReviewAlbum[] {
  return (zip.scan?.albums ?? []).map((album) => {
    const music = album.files.filter((file) => file.kind === "audio");
    const art = album.files.filter((file) => file.kind === "art").sort((a, b) => artRank(a.path) - artRank(b.path))[0];
    const asFile = (file: (typeof album.files)[number]): ReviewFile => ({ path: file.path, size: file.size, open: () => file.open() });
    return {
      id: `z:${zip.id}:${album.key}`, folder: lastSegment(album.key) || zip.file.name, tracks: album.tracks, bytes: album.bytes,
      exts: byFrequency(music.map((file) => file.path)), files: music.map(asFile), art: art ? asFile(art) : null,
      zip: { id: zip.id, name: zip.file.name }, formats: album.formats,
    };
  });
}

export function reviewPicks(picks: readonly PickedFile[], zips: readonly PickedZip[] = []): Review {
  const albums = new Map<string, ReviewAlbum>();
  const art: PickedFile[] = [];
  let other = 0;
  for (const pick of picks) {
    if (isIgnoredPath(pick.path) || isZipPath(pick.path)) continue;
    const { kind } = fileKind(pick.path);
    if (kind === "art") art.push(pick);
    else if (kind === "unsupported") other += 1;
    else {
      const key = albumKeyOf(pick.path);
      if (!albums.has(key)) albums.set(key, { id: `f:${key}`, folder: lastSegment(key) || "these files", tracks: 0, bytes: 0, exts: [], files: [], art: null });
      const album = albums.get(key)!;
      album.files.push(pickedFile(pick));
      album.tracks += 1;
      album.bytes += pick.file.size;
    }
  }
  for (const pick of art) {
    const album = albums.get(albumKeyOf(pick.path));
    if (!album) other += 1;
    else if (!album.art || artRank(pick.path) < artRank(album.art.path)) album.art = pickedFile(pick);
  }
  for (const album of albums.values()) {
    album.files.sort((a, b) => numeric.compare(a.path, b.path));
    album.exts = byFrequency(album.files.map((file) => file.path));
  }
  const folders = [...albums.values()].sort((a, b) => numeric.compare(a.id, b.id));
  const ready = zips.filter((zip) => zip.status === "ready");
  return {
    albums: [...folders, ...ready.flatMap(zipAlbums)],
    other: other + ready.reduce((sum, zip) => sum + (zip.scan?.other.count ?? 0), 0),
    nested: ready.some((zip) => (zip.scan?.nested.length ?? 0) > 0),
  };
}

/** What the review says of a zip that gave no album: its error, or that it holds no music. */
export function zipProblem(zip: PickedZip): string | null {
  if (zip.status === "error") return zip.error ?? "This zip could not be opened.";
  if (zip.status !== "ready" || (zip.scan?.albums.length ?? 0) > 0) return null;
  return zip.scan?.nested.length
    ? "No music in this zip, only other zips. Unzip it on your computer and add those."
    : "No music in this zip.";
}

/** "1 album · 10 tracks · 250 MB". */
export function reviewLine(review: Review): string {
  const tracks = review.albums.reduce((sum, album) => sum + album.tracks, 0);
  const bytes = review.albums.reduce((sum, album) => sum + album.bytes, 0);
  return [countLabel(review.albums.length, "album"), countLabel(tracks, "track"), formatSize(bytes)].join(" · ");
}

export const otherFilesLine = (other: number, nested = false) =>
  `${countLabel(other, "other file", "other files")} will stay on your computer: only music and folder art (cover.jpg, folder.jpg) are uploaded.${
    nested ? " Zips inside zips are not opened." : ""}`;

// ---- Duplicate hints ---------------------------------------------------------------------------

export const ALSO_IN_UPLOAD = "Also in this upload. Remove it if you don't need another copy.";
export const PART_IN_KESTLE = "Part of this album is in your Kestle. Songs you already have are skipped and the rest are added.";
export const ALREADY_IN_KESTLE = "Already in your Kestle. Remove it if you don't need another copy.";

export interface HintCard {
  id: string;
  album: string;
  artist: string | null;
  tracks: number;
  bytes: number;
  status: CardStatus;
}

const HINT_ORDER: CardStatus[] = ["used", "strong", "likely", "weak", "none", "looking"];
const keyPart = (text: string | null | undefined) => (text ?? "").toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
const albumKey = (album: string | null | undefined, artist: string | null | undefined) => `${keyPart(album)}|${keyPart(artist)}`;

/**
 * One line under a card that repeats another: the better-matched card comes first, a later one with
 * the same track count and bytes, or the same album and artist, is "also in this upload"; else a
 * card whose album the Kestle holds says whether all of it or part of it is there.
 */
export function duplicateHints(cards: readonly HintCard[], kestle: readonly { name: string; artist: string; trackCount: number }[]) {
  const hints = new Map<string, string>();
  const inKestle = new Map(kestle.map((album) => [albumKey(album.name, album.artist), album.trackCount]));
  const seenSizes = new Set<string>();
  const seenKeys = new Set<string>();
  const ordered = [...cards].sort((a, b) => HINT_ORDER.indexOf(a.status) - HINT_ORDER.indexOf(b.status));
  for (const card of ordered) {
    const size = `${card.tracks}|${card.bytes}`;
    const key = albumKey(card.album, card.artist);
    if (seenSizes.has(size) || seenKeys.has(key)) hints.set(card.id, ALSO_IN_UPLOAD);
    else if (inKestle.has(key)) hints.set(card.id, inKestle.get(key)! < card.tracks ? PART_IN_KESTLE : ALREADY_IN_KESTLE);
    seenSizes.add(size);
    seenKeys.add(key);
  }
  return hints;
}
