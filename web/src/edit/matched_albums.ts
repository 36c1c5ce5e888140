// What the "Tags from MusicBrainz" page says about each matched album: whether the match changed
// anything, the summary of what it changed, and how a song's place is written. No React here.
import { countLabel } from "../services/format";

export interface SongFacts {
  title?: string | null;
  artist?: string | null;
  trackNo?: number | null;
  discNo?: number | null;
}

export interface AlbumFacts {
  name?: string | null;
  artist?: string | null;
  year?: number | null;
}

export interface MatchedEntry {
  album: { id: string; name: string; artist: string; hasArt?: boolean; artVersion?: number; place?: string | null; onlineAlbumId?: string | null };
  releaseMbid: string;
  releaseTitle: string;
  mode: "auto" | "manual" | string;
  appliedAt: string;
  coverAdded?: boolean;
  before?: AlbumFacts | null;
  after?: AlbumFacts | null;
  changed?: { titles?: number; artists?: number; trackNumbers?: number; discNumbers?: number };
  songs?: { trackId: string; before: SongFacts; after: SongFacts }[] | null;
}

/** Which album facts differ between before and after (none without an after). */
export function albumDifferences(entry: MatchedEntry): ("name" | "artist" | "year")[] {
  if (!entry.after || !entry.before) return [];
  return (["name", "artist", "year"] as const).filter((key) => (entry.before?.[key] ?? null) !== (entry.after?.[key] ?? null));
}

/** A match changed something when its songs weren't kept, it lists songs, added a cover or changed the album. */
export function changedSomething(entry: MatchedEntry): boolean {
  return entry.songs === null || entry.songs === undefined || entry.songs.length > 0 || Boolean(entry.coverAdded) || albumDifferences(entry).length > 0;
}

function joinAnd(parts: string[]): string {
  return parts.length <= 1 ? parts.join("") : `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
}

/** "Changed 3 titles, the year and the album name. Added the cover." and the like. */
export function matchSummary(entry: MatchedEntry): string {
  const changed = entry.changed ?? {};
  const parts = [
    changed.titles ? countLabel(changed.titles, "title") : "",
    changed.artists ? countLabel(changed.artists, "song artist") : "",
    changed.trackNumbers ? countLabel(changed.trackNumbers, "track number") : "",
    changed.discNumbers ? countLabel(changed.discNumbers, "disc number") : "",
  ].filter(Boolean);
  const album = albumDifferences(entry);
  if (album.includes("name")) parts.push("the album name");
  if (album.includes("artist")) parts.push("the album artist");
  if (album.includes("year")) parts.push("the year");
  const cover = entry.coverAdded ? "Added the cover." : "";
  if (parts.length === 0) {
    const none = entry.songs === null || entry.songs === undefined ? "Song details weren’t kept." : "Nothing changed.";
    return cover ? `${cover}` : none;
  }
  return [`Changed ${joinAnd(parts)}.`, cover].filter(Boolean).join(" ");
}

/** True when a song's disc number changed between two known values. */
export const discsMoved = (entry: MatchedEntry) =>
  (entry.songs ?? []).some((song) => song.before.discNo != null && song.after.discNo != null && song.before.discNo !== song.after.discNo);

/** "1-03" with a disc, "3" without, "" without a track number. */
export function songPlace(song: SongFacts): string {
  if (song.trackNo == null) return "";
  return song.discNo != null ? `${song.discNo}-${String(song.trackNo).padStart(2, "0")}` : String(song.trackNo);
}

/** "Disc 2, track 4", or "No disc" / "none" where a number is missing. */
export function numbersText(song: SongFacts): string {
  return `${song.discNo != null ? `Disc ${song.discNo}` : "No disc"}, track ${song.trackNo ?? "none"}`;
}
