// The details of one album picked for upload, as the "Edit details" and "Find details" dialogs
// work on them: the form the user types into (starting from the card's edit, else from what the
// files and folders say), the edit a finished form leaves behind (only what differs from the
// files), which values still come from the chosen release, and what using a candidate would set.
import { mapFilesToRelease, releaseSource, type ReleaseCandidate } from "../edit/match";
import { countLabel } from "../services/format";
import type { FileTags } from "./file_tags";
import { isValidYear, type CardFacts, type ReviewEdit, type TrackEdit } from "./lookup";

export interface DetailsTrackRow {
  path: string;
  trackNo: string;
  title: string;
  artist: string;
}

export interface DetailsForm {
  album: string;
  albumArtist: string;
  year: string;
  genre: string;
  tracks: DetailsTrackRow[];
}

export type AlbumField = "album" | "albumArtist" | "year";

export const YEAR_PROBLEM = "Use a year like 1978";

const numberText = (value: number | null | undefined) => (value === null || value === undefined ? "" : String(value));

/** What a file says of itself: its tags, else its path. */
function ownTrack(facts: CardFacts, tags: ReadonlyMap<string, FileTags>, path: string) {
  const track = facts.tracks.find((entry) => entry.path === path);
  return { title: track?.title ?? "", trackNo: track?.trackNo ?? null, artist: tags.get(path)?.artist ?? "" };
}

/** The form as the card shows the album now: its edit over what the files and folders say. */
export function detailsForm(facts: CardFacts, tags: ReadonlyMap<string, FileTags>, edit: ReviewEdit | undefined): DetailsForm {
  return {
    album: edit?.album ?? facts.album,
    albumArtist: edit?.albumArtist ?? facts.artist ?? "",
    year: numberText(edit?.year !== undefined ? edit.year : facts.year),
    genre: edit?.genre ?? facts.genre ?? "",
    tracks: facts.tracks.map((track) => {
      const own = ownTrack(facts, tags, track.path);
      const edited = edit?.tracks[track.path];
      return {
        path: track.path,
        trackNo: numberText(edited?.trackNo !== undefined ? edited.trackNo : own.trackNo),
        title: edited?.title ?? own.title,
        artist: edited?.artist ?? own.artist,
      };
    }),
  };
}

/** "Use a year like 1978" unless the year is empty or from 1000 to 9999. */
export function yearProblem(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" || (/^\d{4}$/.test(trimmed) && isValidYear(Number(trimmed))) ? null : YEAR_PROBLEM;
}

/** A track number as typed: digits only, three at most. */
export const typedTrackNumber = (text: string) => text.replace(/\D/g, "").slice(0, 3);

/** A typed track number from 1 to 999, else none (the field is cleared). */
export function trackNumber(text: string): number | null {
  const value = Number(text);
  return text !== "" && Number.isInteger(value) && value >= 1 && value <= 999 ? value : null;
}

/**
 * The card's edit once the form is done: every value that differs from what the files say, and the
 * release used before (whose numbers and discs are kept); none when nothing differs and no release
 * was used. An invalid year keeps no year.
 */
export function editFromForm(
  form: DetailsForm,
  facts: CardFacts,
  tags: ReadonlyMap<string, FileTags>,
  previous: ReviewEdit | undefined,
): ReviewEdit | undefined {
  const edit: ReviewEdit = { tracks: {} };
  const same = (typed: string, own: string | null | undefined) => typed.trim() === (own ?? "").trim();
  if (!same(form.album, facts.album)) edit.album = form.album;
  if (!same(form.albumArtist, facts.artist)) edit.albumArtist = form.albumArtist;
  const year = yearProblem(form.year) === null && form.year.trim() !== "" ? Number(form.year.trim()) : null;
  if (year !== facts.year) edit.year = year;
  if (!same(form.genre, facts.genre)) edit.genre = form.genre;
  for (const row of form.tracks) {
    const own = ownTrack(facts, tags, row.path);
    const kept = previous?.tracks[row.path];
    const track: TrackEdit = {};
    if (!same(row.title, own.title)) track.title = row.title;
    if (!same(row.artist, own.artist)) track.artist = row.artist;
    const number = trackNumber(row.trackNo);
    if (number !== own.trackNo) track.trackNo = number;
    if (kept?.discNo !== undefined) track.discNo = kept.discNo;
    if (Object.keys(track).length > 0) edit.tracks[row.path] = track;
  }
  if (previous?.release) edit.release = previous.release;
  const changed = edit.release || Object.keys(edit).length > 2 || Object.keys(edit.tracks).length > 0;
  return changed ? edit : undefined;
}

/** The chosen release's value of an album field, as the form writes it. */
export function releaseValue(release: ReleaseCandidate, field: AlbumField): string | null {
  if (field === "album") return release.title;
  if (field === "albumArtist") return release.artist ?? null;
  return isValidYear(release.year) ? String(release.year) : null;
}

/** The field still holds the chosen release's value, which differs from the files' (so it can offer theirs). */
export function holdsReleaseValue(form: DetailsForm, release: ReleaseCandidate | undefined, facts: CardFacts, field: AlbumField): boolean {
  const value = release ? releaseValue(release, field) : null;
  return value !== null && form[field].trim() === value && fileValue(facts, field) !== value;
}

/** What the files say of an album field, as the form writes it. */
export function fileValue(facts: Pick<CardFacts, "album" | "artist" | "year">, field: AlbumField): string {
  if (field === "album") return facts.album;
  if (field === "albumArtist") return facts.artist ?? "";
  return numberText(facts.year);
}

/** Each file's title as the chosen release gives it, by path. */
export function releaseTitles(facts: CardFacts, release: ReleaseCandidate | undefined): Map<string, string> {
  if (!release?.tracks?.length) return new Map();
  return new Map([...mapFilesToRelease(facts.tracks, release.tracks)].map(([path, mapped]) => [path, mapped.title]));
}

export interface SetsLine {
  label: string;
  value: string;
}

/**
 * "Use this sets": what using the candidate would put in place of what the card shows now (the
 * album's names and year, the track titles, the cover and the genre).
 */
export function candidateSets(
  candidate: ReleaseCandidate,
  shown: { album: string; albumArtist: string; year: string; genre: string },
  facts: CardFacts,
  hasCover: boolean,
): SetsLine[] {
  const source = releaseSource(candidate.releaseMbid);
  const discogs = source === "Discogs";
  const change = (next: string, yours: string) =>
    next === yours ? `${next} (no change)` : yours.trim() === "" ? next : `${next} (yours: ${yours})`;
  const year = isValidYear(candidate.year) ? String(candidate.year) : shown.year;
  const lines: SetsLine[] = [
    { label: "Album", value: change(candidate.title, shown.album) },
    { label: "Album artist", value: change(candidate.artist ?? shown.albumArtist, shown.albumArtist) },
    { label: "Year", value: change(year, shown.year) },
  ];
  if (candidate.tracks?.length) {
    const mapped = mapFilesToRelease(facts.tracks, candidate.tracks);
    lines.push({ label: "Tracks", value: `Titles and numbers for ${countLabel(mapped.size, "track")} from ${source}` });
    const kept = facts.tracks.filter((track) => !mapped.has(track.path)).map((track) => track.title);
    if (kept.length > 0) lines.push({ label: "", value: `Kept from your files: ${kept.join(", ")}` });
  } else {
    lines.push({ label: "Tracks", value: `Titles and numbers from ${source}` });
  }
  lines.push({
    label: "Cover",
    value: hasCover ? "Yours is kept"
      : discogs ? "None from Discogs"
      : candidate.hasCover ? "From MusicBrainz, added once the album is in your Kestle"
      : "None on MusicBrainz",
  });
  lines.push({
    label: "Genre",
    value: shown.genre.trim() ? `Yours is kept (${shown.genre.trim()})` : discogs ? "None from Discogs" : "From MusicBrainz when it has one",
  });
  return lines;
}
