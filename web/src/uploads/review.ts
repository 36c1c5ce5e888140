// The picks shown for review before anything uploads: music grouped into albums by folder (disc
// folders merged), each with its folder art, and the files that will stay on the computer.
import { countLabel, formatSize } from "../services/format";
import { albumKeyOf, extensionOf, fileKind, isIgnoredPath, isZipPath, lastSegment } from "./file_kinds";
import type { PickedFile } from "./store";

export interface ReviewAlbum {
  id: string;
  folder: string;
  tracks: number;
  bytes: number;
  exts: string[];
  files: PickedFile[];
  art: PickedFile | null;
}

export interface Review {
  albums: ReviewAlbum[];
  other: number;
}

const ART_ORDER = ["cover", "folder", "front", "album"];
const artRank = (path: string) => ART_ORDER.indexOf(lastSegment(path).replace(/\.[^.]*$/, "").toLowerCase());
const numeric = new Intl.Collator("en", { numeric: true, sensitivity: "base" });

export function reviewPicks(picks: readonly PickedFile[]): Review {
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
      album.files.push(pick);
      album.tracks += 1;
      album.bytes += pick.file.size;
    }
  }
  for (const pick of art) {
    const album = albums.get(albumKeyOf(pick.path));
    if (!album) other += 1;
    else if (!album.art || artRank(pick.path) < artRank(album.art.path)) album.art = pick;
  }
  for (const album of albums.values()) {
    album.files.sort((a, b) => numeric.compare(a.path, b.path));
    const counts = new Map<string, number>();
    for (const file of album.files) counts.set(extensionOf(file.path), (counts.get(extensionOf(file.path)) ?? 0) + 1);
    album.exts = [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([ext]) => ext);
  }
  return { albums: [...albums.values()].sort((a, b) => numeric.compare(a.id, b.id)), other };
}

/** "1 album · 10 tracks · 250 MB". */
export function reviewLine(review: Review): string {
  const tracks = review.albums.reduce((sum, album) => sum + album.tracks, 0);
  const bytes = review.albums.reduce((sum, album) => sum + album.bytes, 0);
  return [countLabel(review.albums.length, "album"), countLabel(tracks, "track"), formatSize(bytes)].join(" · ");
}

export const otherFilesLine = (other: number) =>
  `${countLabel(other, "other file", "other files")} will stay on your computer: only music and folder art (cover.jpg, folder.jpg) are uploaded.`;
