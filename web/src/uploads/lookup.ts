// What a review card knows of its album and how a MusicBrainz (or Discogs) candidate changes it:
// the facts read from the files' paths, the find request, how sure a candidate is, the edit that
// using one makes, and the tags each music file carries up with it.
import { mapFilesToRelease, releaseSource, type DroppedFile, type ReleaseCandidate } from "../edit/match";
import type { FileTags } from "./file_tags";
import { tagsFromUploadPath } from "./path_tags";
import type { ReviewAlbum } from "./review";

export const FIRST_SCORE = 0.3;
export const LIKELY_SCORE = 0.6;
export const STRONG_SCORE = 0.85;
const TEXT_LIMIT = 500;
const GENRE_LIMIT = 100;

export type CardStatus = "looking" | "strong" | "likely" | "weak" | "none" | "used";

/** A card's lookup: still asking, answered with its first counting candidate (or none) and all it found, or failed. */
export type CardLookup =
  | { state: "looking" }
  | { state: "answered"; candidate: ReleaseCandidate | null; candidates?: ReleaseCandidate[] }
  | { state: "failed" };

export interface TrackEdit {
  title?: string;
  artist?: string;
  trackNo?: number | null;
  discNo?: number | null;
}

export interface ReviewEdit {
  album?: string;
  albumArtist?: string;
  year?: number | null;
  genre?: string;
  tracks: Record<string, TrackEdit>;
  release?: ReleaseCandidate;
  /** Filled in on its own from a near-certain match. */
  auto?: boolean;
}

export interface CardFacts {
  album: string;
  artist: string | null;
  year: number | null;
  genre: string | null;
  /** The first file's format label, once its tags are read. */
  format: string | null;
  /** The first file has an album or an artist of its own. */
  tagged: boolean;
  tracks: DroppedFile[];
}

export const isValidYear = (year: unknown): year is number => Number.isInteger(year) && (year as number) >= 1000 && (year as number) <= 9999;

/**
 * Album, artist, year and genre as the first file's tags tell them, else as its path does (the
 * folder's name at the least), and every file's title, numbers and length the same way.
 */
export function cardFacts(album: ReviewAlbum, tags: ReadonlyMap<string, FileTags> = new Map()): CardFacts {
  const tracks = album.files.map((file) => {
    const fromPath = tagsFromUploadPath(file.path);
    const own = tags.get(file.path);
    return {
      path: file.path,
      title: own?.title ?? fromPath.title,
      trackNo: own?.trackNo ?? fromPath.trackNo ?? null,
      discNo: own?.discNo ?? fromPath.discNo ?? null,
      duration: own?.duration ?? null,
    };
  });
  const first = album.files[0] ? tagsFromUploadPath(album.files[0].path) : null;
  const own = album.files[0] ? tags.get(album.files[0].path) : undefined;
  const year = [own?.year, first?.year].find(isValidYear) ?? null;
  return {
    album: own?.album ?? first?.album ?? album.folder,
    artist: own?.albumArtist ?? own?.artist ?? first?.artist ?? null,
    year,
    genre: own?.genre ?? null,
    format: own?.format ?? null,
    tagged: Boolean(own?.album || own?.albumArtist || own?.artist),
    tracks,
  };
}

/**
 * The find request's body, its keys in sorted order as the service reads them. Fetching a release
 * by its link sends an empty track list: the link names the release, and the files' tracks would
 * only rank candidates.
 */
export function findBody(facts: CardFacts, query?: string, { withTracks = true } = {}) {
  const tracks = facts.tracks.map((track) => ({
    discNo: track.discNo ?? null, duration: track.duration ?? null, title: track.title, trackNo: track.trackNo ?? null,
  }));
  return { artist: facts.artist, name: facts.album, ...(query !== undefined ? { query } : {}), tracks: withTracks ? tracks : [], year: facts.year };
}

/** Every candidate of a find answer, best first. */
export function candidatesOf(answer: unknown): ReleaseCandidate[] {
  const candidates = (answer as { candidates?: unknown } | null)?.candidates;
  return Array.isArray(candidates) ? (candidates as ReleaseCandidate[]) : [];
}

/** The first candidate of a find answer when its score reaches the first bar; else none. */
export function firstCandidate(answer: unknown): ReleaseCandidate | null {
  const first = candidatesOf(answer)[0];
  return first && typeof first.score === "number" && first.score >= FIRST_SCORE ? first : null;
}

/** How sure a candidate is: a Discogs release is never strong. */
export function candidateStatus(candidate: ReleaseCandidate): "strong" | "likely" | "weak" {
  const score = candidate.score ?? 0;
  if (score >= STRONG_SCORE && releaseSource(candidate.releaseMbid) === "MusicBrainz") return "strong";
  return score >= LIKELY_SCORE ? "likely" : "weak";
}

export function cardStatus(lookup: CardLookup | undefined, edit: ReviewEdit | undefined): CardStatus {
  if (edit?.release) return "used";
  if (!lookup || lookup.state === "looking") return "looking";
  if (lookup.state === "failed" || !lookup.candidate) return "none";
  return candidateStatus(lookup.candidate);
}

/** The edit that using a release makes: its names and year, and its titles and numbers per matched file. */
export function editFromRelease(facts: CardFacts, release: ReleaseCandidate, previous: ReviewEdit | undefined, auto: boolean): ReviewEdit {
  const tracks: Record<string, TrackEdit> = { ...(previous?.tracks ?? {}) };
  for (const [path, mapped] of mapFilesToRelease(facts.tracks, release.tracks ?? [])) {
    tracks[path] = { ...tracks[path], title: mapped.title, trackNo: mapped.trackNo, discNo: mapped.discNo };
  }
  return {
    ...previous,
    album: release.title,
    ...(release.artist ? { albumArtist: release.artist } : {}),
    year: isValidYear(release.year) ? release.year : previous?.year ?? facts.year,
    tracks,
    release,
    auto,
  };
}

const trimmed = (text: string | undefined, limit: number) => {
  const value = text?.trim();
  return value ? [...value].slice(0, limit).join("") : undefined;
};
const number = (value: number | null | undefined) => (Number.isInteger(value) && value! >= 1 && value! <= 999 ? value! : undefined);

/**
 * The tags each music file carries up: the card's edit (names trimmed and cut, years and numbers
 * only when valid), "keepTags" on every file when the user keeps the files' own tags, and where
 * to take a cover from for an album that brings none. Files with nothing to say get no entry.
 */
export function tagOverrides(
  albums: readonly ReviewAlbum[],
  edits: ReadonlyMap<string, ReviewEdit>,
  keepTags: boolean,
  /** Per album whose files are known to have no cover: the chosen or likely release to take one from. */
  coverReleases: ReadonlyMap<string, ReleaseCandidate> = new Map(),
) {
  const overrides: Record<string, Record<string, unknown>> = {};
  for (const album of albums) {
    const edit = edits.get(album.id);
    const coverFrom = coverReleases.get(album.id);
    const cover = coverFrom?.releaseGroupMbid ? { release: coverFrom.releaseMbid, group: coverFrom.releaseGroupMbid } : undefined;
    for (const file of album.files) {
      const track = edit?.tracks[file.path];
      const genre = edit?.genre !== undefined ? trimmed(edit.genre, GENRE_LIMIT) ?? null : undefined;
      const entry: Record<string, unknown> = {
        album: trimmed(edit?.album, TEXT_LIMIT),
        albumArtist: trimmed(edit?.albumArtist, TEXT_LIMIT),
        year: isValidYear(edit?.year) ? edit!.year : undefined,
        genre,
        release: edit?.release?.releaseMbid,
        title: trimmed(track?.title, TEXT_LIMIT),
        artist: trimmed(track?.artist, TEXT_LIMIT),
        trackNo: number(track?.trackNo),
        discNo: number(track?.discNo),
        keepTags: keepTags ? true : undefined,
        cover,
      };
      const kept = Object.fromEntries(Object.entries(entry).filter(([, value]) => value !== undefined));
      if (Object.keys(kept).length > 0) overrides[file.path] = kept;
    }
  }
  return overrides;
}

/** The address of a release's cover at `size` pixels, when the release has one. */
export function releaseCoverUrl(release: ReleaseCandidate | null | undefined, size: number): string | null {
  if (!release?.releaseGroupMbid || release.hasCover === false) return null;
  return `/api/discover/cover/${encodeURIComponent(release.releaseGroupMbid)}?size=${size}`;
}

/** "On MusicBrainz: Title · Artist · 1999". */
export function candidateLine(candidate: ReleaseCandidate): string {
  const parts = [candidate.title, candidate.artist, candidate.year ? String(candidate.year) : null].filter(Boolean);
  return `On ${releaseSource(candidate.releaseMbid)}: ${parts.join(" · ")}`;
}

/** "2 found on MusicBrainz · 1 to check · 1 not found", or where the lookups are. */
export function matchSummary(statuses: readonly CardStatus[]): string {
  const count = (...which: CardStatus[]) => statuses.filter((status) => which.includes(status)).length;
  const looking = count("looking");
  if (looking === statuses.length) return "Looking these up on MusicBrainz";
  const parts: string[] = [];
  if (count("strong", "used")) parts.push(`${count("strong", "used")} found on MusicBrainz`);
  if (count("likely", "weak")) parts.push(`${count("likely", "weak")} to check`);
  if (count("none")) parts.push(`${count("none")} not found`);
  if (looking) parts.push(`Looking up ${looking} of ${statuses.length}`);
  return parts.join(" · ");
}

const KEEPS_EVERY_SAMPLE = new Set(["flac", "wav", "aiff", "aif"]);
const PLAIN_PCM = new Set(["wav", "aiff", "aif"]);

/**
 * The badge "Becomes {format}" when the what-to-store choice converts some of the album's files.
 * An .m4a file may hold either ALAC or AAC: it counts as keeping every sample when a format label
 * read from the files names ALAC.
 */
export function becomesFormat(exts: readonly string[], convert: string, formats: readonly (string | null | undefined)[] = []): string | null {
  if (convert === "flac") return exts.some((ext) => PLAIN_PCM.has(ext)) ? "FLAC" : null;
  if (convert === "aac" || convert === "mp3") {
    const alac = exts.includes("m4a") && formats.some((label) => label?.startsWith("ALAC"));
    return alac || exts.some((ext) => KEEPS_EVERY_SAMPLE.has(ext)) ? (convert === "aac" ? "AAC 256" : "MP3 320") : null;
  }
  return null;
}
