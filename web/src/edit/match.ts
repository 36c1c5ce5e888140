// Lining the user's files up with a release's tracks: title normalisation and similarity, the
// track-by-track mapping, the comparison rows the match dialog shows, the mapping uploads use, and
// the texts of candidates and match errors. Pure functions, shared with the upload screens.
import { ApiError } from "../api/client";
import { countLabel } from "../services/format";

export interface ReleaseTrack {
  disc: number | null;
  number: number | null;
  title: string;
  artist?: string | null;
  durationSec?: number | null;
}

export interface ReleaseCandidate {
  releaseMbid: string;
  releaseGroupMbid?: string | null;
  title: string;
  artist?: string | null;
  year?: number | null;
  date?: string | null;
  country?: string | null;
  format?: string | null;
  label?: string | null;
  disambiguation?: string | null;
  trackCount?: number | null;
  discCount?: number | null;
  hasCover?: boolean;
  score?: number | null;
  tracks?: ReleaseTrack[] | null;
  musicBrainzUrl?: string | null;
}

export interface AlbumMatchState {
  releaseMbid?: string | null;
  title?: string | null;
  albumId?: string;
  status?: string;
  checkedAt?: string | null;
  suggestions?: ReleaseCandidate[];
  applied?: { releaseMbid: string; title: string; appliedAt: string; mode: string; canUndo: boolean } | null;
  lookups?: boolean;
}

// ---- Titles -----------------------------------------------------------------------------------

export function normTitle(text: string): string {
  return text
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/&/g, " and ")
    .replace(/[\u2019'`\u00b4]/g, "")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim()
    .replace(/ {2,}/g, " ");
}

export function stripArticle(text: string): string {
  return text.replace(/^the /, "").replace(/ the$/, "");
}

const EXTRA_WORDS = "remaster|remastered|live|mono|stereo|demo|edit|version";

export function stripExtras(text: string): string {
  return text
    .replace(/\s*[([{][^)\]}]*[)\]}]\s*/g, " ")
    .replace(new RegExp(`\\s*-\\s*(?:\\d{4}\\s*)?\\b(?:${EXTRA_WORDS})\\b.*$`, "i"), "")
    .trim();
}

/** Levenshtein distance over UTF-16 code units. */
export function editDistance(a: string, b: string): number {
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) {
      const substitute = previous[j - 1] + (a.charCodeAt(i - 1) === b.charCodeAt(j - 1) ? 0 : 1);
      row.push(Math.min(previous[j] + 1, row[j - 1] + 1, substitute));
    }
    previous = row;
  }
  return previous[b.length];
}

export function similarity(a: string, b: string): number {
  const longer = Math.max(a.length, b.length);
  return longer === 0 ? 1 : 1 - editDistance(a, b) / longer;
}

export function titleSimilarity(x: string, y: string): number {
  const a = stripArticle(normTitle(x));
  const b = stripArticle(normTitle(y));
  if (a === b) return 1;
  let best = similarity(a, b);
  const a2 = stripArticle(normTitle(stripExtras(x)));
  const b2 = stripArticle(normTitle(stripExtras(y)));
  if (a2 !== "" && b2 !== "") best = Math.max(best, 0.95 * similarity(a2, b2));
  return best;
}

/** 1 up to 2 s apart, 0 from 15 s, linear between. */
export function durationScore(secondsApart: number): number {
  if (secondsApart <= 2) return 1;
  if (secondsApart >= 15) return 0;
  return 1 - (secondsApart - 2) / 13;
}

// ---- Mapping files onto a release ---------------------------------------------------------------

export interface FileToMatch {
  id: string;
  title: string;
  trackNo?: number | null;
  discNo?: number | null;
  duration?: number | null;
}

export interface TrackToMatch {
  disc: number | null;
  position: number | null;
  title: string;
  artist?: string | null;
  length?: number | null;
}

export interface MappedTrack {
  disc: number | null;
  position: number | null;
  title: string;
  artist: string | null;
  /** File duration minus release length, when both are known. */
  durationDiff: number | null;
  index: number;
}

export interface TrackMatch {
  byFile: Map<string, MappedTrack>;
  complete: boolean;
}

function pairScore(file: FileToMatch, track: TrackToMatch, singleDisc: boolean): number {
  let sum = 0.5 * titleSimilarity(file.title, track.title);
  let weight = 0.5;
  if (track.length && file.duration) {
    sum += 0.3 * durationScore(Math.abs(file.duration - track.length));
    weight += 0.3;
  }
  if (file.trackNo !== null && file.trackNo !== undefined) {
    const discAgrees =
      file.discNo === null || file.discNo === undefined ? singleDisc || track.disc === 1 : file.discNo === track.disc;
    sum += 0.2 * (file.trackNo === track.position && discAgrees ? 1 : 0);
    weight += 0.2;
  }
  return sum / weight;
}

export function matchTracks(files: readonly FileToMatch[], releaseTracks: readonly TrackToMatch[]): TrackMatch {
  const singleDisc = new Set(releaseTracks.map((track) => track.disc)).size <= 1;
  const pairs: { file: number; track: number; score: number }[] = [];
  files.forEach((file, f) =>
    releaseTracks.forEach((track, t) => pairs.push({ file: f, track: t, score: pairScore(file, track, singleDisc) })),
  );
  pairs.sort((a, b) => b.score - a.score); // stable: equal scores keep file, then track order
  const byFile = new Map<string, MappedTrack>();
  const takenTracks = new Set<number>();
  for (const pair of pairs) {
    const file = files[pair.file];
    if (pair.score < 0.5 || byFile.has(file.id) || takenTracks.has(pair.track)) continue;
    const track = releaseTracks[pair.track];
    takenTracks.add(pair.track);
    byFile.set(file.id, {
      disc: track.disc,
      position: track.position,
      title: track.title,
      artist: track.artist ?? null,
      durationDiff: track.length && file.duration ? file.duration - track.length : null,
      index: pair.track,
    });
  }
  const complete = files.length === releaseTracks.length && byFile.size === files.length;
  if (complete) keepFileDiscs(files, byFile);
  return { byFile, complete };
}

// A set numbered discs 3 and 4 that lines up one-to-one with release discs 1 and 2 keeps its own
// disc numbers: the user numbered a box set's part on purpose.
function keepFileDiscs(files: readonly FileToMatch[], byFile: Map<string, MappedTrack>): void {
  if (!files.every((file) => typeof file.discNo === "number")) return;
  const discMap = new Map<number, number | null>();
  for (const file of files) {
    const mapped = byFile.get(file.id)!.disc;
    const disc = file.discNo as number;
    if (discMap.has(disc) && discMap.get(disc) !== mapped) return;
    discMap.set(disc, mapped);
  }
  const mappedDiscs = [...discMap.values()];
  if (discMap.size < 2 || new Set(mappedDiscs).size !== mappedDiscs.length) return;
  if ([...discMap].every(([own, mapped]) => own === mapped)) return;
  for (const file of files) byFile.get(file.id)!.disc = file.discNo as number;
}

const releaseToMatch = (track: ReleaseTrack): TrackToMatch => ({
  disc: track.disc,
  position: track.number,
  title: track.title,
  artist: track.artist ?? null,
  length: track.durationSec ?? null,
});

// ---- The comparison table -----------------------------------------------------------------------

export interface UserTrack {
  title: string;
  artist?: string | null;
  /** The search starts from the first track's album artist when the tracks carry one. */
  albumArtist?: string | null;
  duration?: number | null;
  trackNo?: number | null;
  discNo?: number | null;
}

export interface RowSide {
  title: string;
  artist: string | null;
  duration: number | null;
  position: string;
}

export interface CompareRow {
  mine: RowSide | null;
  theirs: RowSide | null;
  titleChanged: boolean;
  lengthOff: boolean;
}

/** Lower case, NFKD, no combining diacritical marks, letters and digits only. */
export function comparisonKey(text: string): string {
  return text
    .toLowerCase()
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^\p{L}\p{N}]/gu, "");
}

const discOf = (disc: number | null | undefined) => disc ?? 1;

export function compareRows(tracks: readonly UserTrack[], releaseTracks: readonly ReleaseTrack[]): CompareRow[] {
  const ordered = tracks
    .map((track, index) => ({ track, order: track.trackNo ?? 10000 + index }))
    .sort((a, b) => discOf(a.track.discNo) - discOf(b.track.discNo) || a.order - b.order)
    .map(({ track }) => track);
  const files = ordered.map((track, index) => ({
    id: String(index),
    title: track.title,
    trackNo: track.trackNo,
    discNo: track.discNo,
    duration: track.duration,
  }));
  const { byFile } = matchTracks(files, releaseTracks.map(releaseToMatch));
  const manyDiscs =
    new Set(ordered.map((track) => discOf(track.discNo))).size > 1 ||
    new Set(releaseTracks.map((track) => discOf(track.disc))).size > 1;
  const position = (disc: number | null | undefined, number: number | null | undefined) =>
    number === null || number === undefined ? "" : manyDiscs ? `${discOf(disc)}-${number}` : String(number);
  const theirSide = (track: ReleaseTrack): RowSide => ({
    title: track.title,
    artist: track.artist ?? null,
    duration: track.durationSec ?? null,
    position: position(track.disc, track.number),
  });

  const rows: CompareRow[] = ordered.map((track, index) => {
    const mapped = byFile.get(String(index));
    const mine: RowSide = {
      title: track.title,
      artist: track.artist ?? null,
      duration: track.duration ?? null,
      position: position(track.discNo, track.trackNo),
    };
    const theirs = mapped ? theirSide(releaseTracks[mapped.index]) : null;
    return {
      mine,
      theirs,
      titleChanged: theirs !== null && comparisonKey(mine.title) !== comparisonKey(theirs.title),
      lengthOff: theirs !== null && mine.duration !== null && theirs.duration !== null && Math.abs(mine.duration - theirs.duration) > 5,
    };
  });
  const used = new Set([...byFile.values()].map((mapped) => mapped.index));
  const unused = releaseTracks
    .filter((_, index) => !used.has(index))
    .sort((a, b) => discOf(a.disc) - discOf(b.disc) || (a.number ?? 0) - (b.number ?? 0));
  for (const track of unused) rows.push({ mine: null, theirs: theirSide(track), titleChanged: false, lengthOff: false });
  return rows;
}

// ---- Files dropped for upload under a chosen release ------------------------------------------

export interface DroppedFile {
  path: string;
  title: string;
  trackNo?: number | null;
  discNo?: number | null;
  duration?: number | null;
}

export interface FileTags {
  title: string;
  trackNo: number | null;
  discNo: number | null;
}

const byPath = new Intl.Collator("en", { numeric: true });

export function mapFilesToRelease(files: readonly DroppedFile[], releaseTracks: readonly ReleaseTrack[]): Map<string, FileTags> {
  const { byFile } = matchTracks(
    files.map((file) => ({ ...file, id: file.path })),
    releaseTracks.map(releaseToMatch),
  );
  const result = new Map<string, FileTags>();
  const used = new Set<number>();
  for (const [path, mapped] of byFile) {
    result.set(path, { title: mapped.title, trackNo: mapped.position, discNo: mapped.disc });
    used.add(mapped.index);
  }
  const take = (path: string, index: number) => {
    const track = releaseTracks[index];
    result.set(path, { title: track.title, trackNo: track.number, discNo: track.disc });
    used.add(index);
  };
  const unmapped = files
    .filter((file) => !result.has(file.path))
    .sort(
      (a, b) =>
        discOf(a.discNo) - discOf(b.discNo) ||
        (a.trackNo ?? 10000) - (b.trackNo ?? 10000) ||
        byPath.compare(a.path, b.path),
    );
  for (const file of unmapped) {
    const index = releaseTracks.findIndex(
      (track, i) => !used.has(i) && discOf(track.disc) === discOf(file.discNo) && track.number === file.trackNo,
    );
    if (index >= 0) take(file.path, index);
  }
  if (files.length === releaseTracks.length) {
    const free = releaseTracks
      .map((track, index) => ({ track, index }))
      .filter(({ index }) => !used.has(index))
      .sort((a, b) => discOf(a.track.disc) - discOf(b.track.disc) || (a.track.number ?? 0) - (b.track.number ?? 0));
    for (const file of unmapped) {
      if (result.has(file.path)) continue;
      const next = free.shift();
      if (next) take(file.path, next.index);
    }
  }
  return result;
}

// ---- Candidates -----------------------------------------------------------------------------------

const DISCOGS = /^discogs:(\d+)$/;

export function releaseSource(releaseMbid: string): "Discogs" | "MusicBrainz" {
  return DISCOGS.test(releaseMbid) ? "Discogs" : "MusicBrainz";
}

export function releaseLink(releaseMbid: string): string {
  const discogs = DISCOGS.exec(releaseMbid);
  if (discogs) return `https://www.discogs.com/release/${discogs[1]}`;
  return `https://musicbrainz.org/release/${encodeURIComponent(releaseMbid)}`;
}

export function scoreText(score: number | null | undefined): string | undefined {
  if (score === null || score === undefined) return undefined;
  return `${Math.round(Math.min(1, Math.max(0, score)) * 100)}% match`;
}

export function scoreTier(score: number): "strong" | "fair" | "weak" {
  if (score >= 0.85) return "strong";
  if (score >= 0.6) return "fair";
  return "weak";
}

export function releaseDetails(candidate: ReleaseCandidate): string[] {
  const details: (string | null | undefined)[] = [candidate.year ? String(candidate.year) : null];
  if (candidate.date && candidate.year && !candidate.date.startsWith(String(candidate.year))) {
    details.push(`${candidate.date.slice(0, 4)} edition`);
  }
  details.push(candidate.country, candidate.format, candidate.label, candidate.disambiguation);
  return details.filter((detail): detail is string => typeof detail === "string" && detail !== "");
}

/** "{n tracks}", "on {d} discs", ", you have {m}". */
export function trackCountText(candidate: ReleaseCandidate, albumTracks: number): string {
  const count = candidate.trackCount ?? candidate.tracks?.length ?? 0;
  let text = countLabel(count, "track");
  if ((candidate.discCount ?? 1) > 1) text += ` on ${candidate.discCount} discs`;
  if (count !== albumTracks) text += `, you have ${albumTracks}`;
  return text;
}

// ---- Match errors ---------------------------------------------------------------------------------

const MATCH_TEXTS: Record<string, string> = {
  would_merge: "You already have an album with this artist, name and year. Edit the albums to combine them instead.",
  edited_since: "The album was edited after the match, so its tags can’t be restored.",
  undo_unavailable: "There’s nothing to restore for this album any more.",
  conflict: "The album changed while this was running. Look it up again.",
  lookups_off: "Online lookups are turned off on this server.",
  lookup_failed: "MusicBrainz didn’t answer. Try again in a minute.",
  bad_mbid: "That isn’t a MusicBrainz release. Paste a link like https://musicbrainz.org/release/…",
  busy: "Busy with other edits. Try again in a moment.",
  quota: "Not enough room left in your Kestle to keep the previous versions of these files.",
  unsupported: "Tags can’t be written to some of these files.",
};

export function matchErrorText(error: unknown): string {
  if (error instanceof ApiError) {
    if (error.code === "would_merge" && error.message.startsWith("You already have")) return error.message;
    if (error.code !== undefined && error.code in MATCH_TEXTS) return MATCH_TEXTS[error.code];
    if (error.status === 404) return "This album is no longer in your library.";
    if (error.status === 429) return MATCH_TEXTS.busy;
    if (error.status === 503) return MATCH_TEXTS.lookups_off;
    if (error.status === 502) return MATCH_TEXTS.lookup_failed;
    return error.message;
  }
  if (error instanceof Error) return error.message;
  return "Something went wrong";
}
