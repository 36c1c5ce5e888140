// The clean-up page's rules: its kinds, which albums each kind lists, one artist under several
// spellings, the place filter, the check card's sentences and the MusicBrainz suggestions' words.
// No React here; CleanUpPage.tsx draws it.
import { countLabel } from "../services/format";
import { releaseSource, scoreText } from "./match";
import { coverGoesIntoFiles } from "./replace_cover";

export type CleanUpKind = "needs_info" | "missing_cover" | "missing_year" | "missing_genre" | "artist_spellings" | "better_copies";
export type CleanUpPlace = "all" | "computer" | "kestle";

export interface KindInfo {
  kind: CleanUpKind;
  tab: string;
  heading: string;
  explanation: string;
}

export const KINDS: readonly KindInfo[] = [
  {
    kind: "needs_info",
    tab: "Needs info",
    heading: "Albums with missing tags",
    explanation:
      "MusicBrainz has a likely match for each. Tick the albums, then Use these matches, or Review one first. This checks albums in your Kestle (and their copies here); for an album only on this computer, use Find details on its page.",
  },
  {
    kind: "missing_cover",
    tab: "No cover",
    heading: "Albums without a cover",
    explanation: "Sonvella suggests one for each. Tick the ones that look right, then Use these covers.",
  },
  {
    kind: "missing_year",
    tab: "No year",
    heading: "Albums without a year",
    explanation: "Sonvella suggests a year for each from MusicBrainz. Tick the ones that look right, or type your own, then Save years.",
  },
  {
    kind: "missing_genre",
    tab: "No genre",
    heading: "Albums without a genre",
    explanation:
      "Sonvella suggests a genre for each from MusicBrainz. Tick the ones that look right, or type your own (one for all ticked at once), then Save genres.",
  },
  {
    kind: "artist_spellings",
    tab: "Artist spellings",
    heading: "One artist under more than one name",
    explanation: "Each name shows as a separate artist. Sonvella picks how MusicBrainz spells it; change it if you like, tick the artist, then Use these names.",
  },
  {
    kind: "better_copies",
    tab: "Better copies",
    heading: "Songs you have twice",
    explanation: "One copy is better, like the CD rip after the MP3s. Keep it, and plays, favorites and playlists move to it. This checks songs in your Kestle.",
  },
];

export const isKind = (value: string | null): value is CleanUpKind => KINDS.some((info) => info.kind === value);

export const PAGE_SIZE = 15;
export const TICK_LIMIT = 100;
/** A MusicBrainz candidate is shown from this score and taken as sure from the next. */
export const SHOWN_FROM = 0.35;
export const SURE_FROM = 0.5;
export const PLACE_KEY = "sonvella.cleanUp.place";

export interface CleanAlbum {
  id: string;
  name: string;
  artist: string;
  year?: number | null;
  genre?: string | null;
  hasArt?: boolean;
  place?: string | null;
  location?: string | null;
  owner?: unknown;
  unavailable?: string | null;
  onlineAlbumId?: string | null;
  artVersion?: number;
  trackCount?: number;
}

/** An item passes when the filter is all, its place is missing or "both", or it equals the filter. */
export function passesPlace(item: { place?: string | null }, filter: CleanUpPlace): boolean {
  return filter === "all" || !item.place || item.place === "both" || item.place === filter;
}

/**
 * The key one artist's spellings share: lower case, no accents, no leading "the", "&" as "and",
 * and only letters and digits.
 */
export function artistKey(name: string): string {
  return name
    .toLowerCase()
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .replace(/^the\s+/u, "")
    .replace(/&/g, "and")
    .replace(/[^\p{L}\p{N}]/gu, "");
}

export interface Spelling {
  name: string;
  albums: CleanAlbum[];
}

export interface SpellingGroup {
  key: string;
  spellings: Spelling[];
}

const byBytes = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Albums whose artists share a key but are written differently, most-used spelling first. */
export function spellingGroups(albums: readonly CleanAlbum[]): SpellingGroup[] {
  const groups = new Map<string, Map<string, CleanAlbum[]>>();
  for (const album of albums) {
    const key = artistKey(album.artist ?? "");
    if (!key) continue;
    const spellings = groups.get(key) ?? new Map<string, CleanAlbum[]>();
    spellings.set(album.artist, [...(spellings.get(album.artist) ?? []), album]);
    groups.set(key, spellings);
  }
  const result: SpellingGroup[] = [];
  for (const [key, spellings] of groups) {
    if (spellings.size < 2) continue;
    const ordered = [...spellings]
      .map(([name, list]) => ({ name, albums: list }))
      .sort((a, b) => b.albums.length - a.albums.length || b.name.length - a.name.length || byBytes(a.name, b.name));
    result.push({ key, spellings: ordered });
  }
  return result.sort((a, b) => byBytes(a.spellings[0].name, b.spellings[0].name));
}

export interface RenameLine {
  album: CleanAlbum;
  from: string;
  to: string;
}

/** One line per album of every other spelling of the ticked groups, 100 at most. */
export function renameLines(groups: readonly { group: SpellingGroup; keep: string }[]): RenameLine[] {
  const lines: RenameLine[] = [];
  for (const { group, keep } of groups) {
    for (const spelling of group.spellings) {
      if (spelling.name === keep) continue;
      for (const album of spelling.albums) {
        if (lines.length >= TICK_LIMIT) return lines;
        lines.push({ album, from: spelling.name, to: keep });
      }
    }
  }
  return lines;
}

/** The albums each album kind lists, from the user's own albums that pass the place filter. */
export function albumKinds(albums: readonly CleanAlbum[]) {
  return {
    missing_cover: albums.filter((album) => album.hasArt === false),
    missing_year: albums.filter((album) => album.year === null || album.year === undefined),
    missing_genre: albums.filter((album) => !(album.genre ?? "").trim()),
    artist_spellings: spellingGroups(albums),
  };
}

export const ownAlbums = (albums: readonly CleanAlbum[]) => albums.filter((album) => !album.owner && !album.unavailable);

/** A needs-info or matched entry shows the local copy of its Kestle album when the listing has one. */
export function withLocalCopy(album: CleanAlbum, listing: readonly CleanAlbum[]): CleanAlbum {
  return listing.find((candidate) => candidate.onlineAlbumId === album.id) ?? { ...album, place: "kestle" };
}

export const yearOk = (text: string) => /^\d{4}$/.test(text) && Number(text) >= 1000;

const WHERE: Record<CleanUpPlace, string> = { all: "in your library", computer: "on this computer", kestle: "in your Kestle" };

export function checkHeadline(checking: boolean, things: number, place: CleanUpPlace): string {
  if (checking) return "Checking your music…";
  if (things === 0) return `Everything ${WHERE[place]} looks good`;
  return `${countLabel(things, "thing")} to fix ${WHERE[place]}`;
}

/** "{n albums} on this computer", or for all places the count by place. */
export function albumsPhrase(albums: readonly { place?: string | null }[], place: CleanUpPlace): string {
  if (place !== "all") return `${countLabel(albums.length, "album")} ${WHERE[place]}`;
  const count = { computer: 0, kestle: 0, both: 0 };
  for (const album of albums) count[album.place === "computer" || album.place === "both" ? album.place : "kestle"]++;
  const where = { computer: "on this computer", kestle: "in your Kestle", both: "in both" } as const;
  const kinds = (Object.keys(count) as (keyof typeof count)[]).filter((kind) => count[kind] > 0);
  if (kinds.length <= 1) return `${countLabel(albums.length, "album")}${kinds.length ? ` ${where[kinds[0]]}` : ""}`;
  const parts = kinds.map((kind) => `${count[kind].toLocaleString("en-US")} ${where[kind]}`);
  return `${countLabel(albums.length, "album")} (${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]})`;
}

/** "just now", "{n minutes} ago", else "at {hour:minute}". */
export function checkedWhen(at: number, now: number): string {
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${countLabel(minutes, "minute")} ago`;
  const date = new Date(at);
  return `at ${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
}

export function checkDetail(checking: boolean, albums: string, things: number, when: string): string {
  if (checking) return `Looking through ${albums} for missing info, covers, years and genres, names spelled two ways and better copies.`;
  return `Checked ${when}: ${albums}. ${things === 0 ? "Nothing needs fixing." : "Pick a kind below to see them."}`;
}

export interface Suggestion {
  releaseMbid?: string;
  title: string;
  artist?: string | null;
  year?: number | null;
  score?: number | null;
}

/** "Looks like {title} by {artist}, {year} ({score})" for an album's first suggestion. */
export function suggestionLine(suggestion: Suggestion): string {
  const score = scoreText(suggestion.score ?? null);
  return `Looks like ${suggestion.title} by ${suggestion.artist ?? "Unknown artist"}${suggestion.year ? `, ${suggestion.year}` : ""}${score ? ` (${score})` : ""}`;
}

export interface Candidate extends Suggestion {
  releaseMbid: string;
}

/** The candidate a year or genre row offers: the first (for years the first with a year), from 0.35. */
export function pickCandidate(candidates: readonly Candidate[], needYear: boolean): { candidate: Candidate; sure: boolean } | null {
  const candidate = needYear ? candidates.find((one) => one.year) : candidates[0];
  if (!candidate) return null;
  const score = candidate.score ?? null;
  if (score !== null && score < SHOWN_FROM) return null;
  return { candidate, sure: score === null || score >= SURE_FROM };
}

/** The words around a candidate's link: "Suggested by"/"Closest on", and the tail after it. */
export function candidateWords(candidate: Candidate, sure: boolean, genrePart = ""): { lead: string; link: string; tail: string; source: string } {
  const source = releaseSource(candidate.releaseMbid);
  const score = candidate.score !== null && candidate.score !== undefined ? ` · ${Math.round(Math.min(1, Math.max(0, candidate.score)) * 100)}% match` : "";
  return {
    lead: sure ? "Suggested by " : "Closest on ",
    link: `${source}: ${candidate.title} by ${candidate.artist ?? "Unknown artist"}${candidate.year ? `, ${candidate.year}` : ""}`,
    tail: `${genrePart}${score}${sure ? "" : ". Check it before you use it."}`,
    source,
  };
}

/** "(Jazz)", or "(its artist's genre: Jazz)" when the genres are the artist's. */
export function genrePart(genre: string, from: string | undefined): string {
  return from === "artist" ? ` (its artist's genre: ${genre})` : ` (${genre})`;
}

/**
 * The note of "Use these covers": where each album's cover goes. An album in the Kestle keeps its
 * files as they are; a cover of an album on this computer always goes into its music files.
 */
export function coverBatchNote(albums: readonly Pick<CleanAlbum, "id" | "location">[]): string {
  const here = albums.filter(coverGoesIntoFiles).length;
  const where =
    here === 0
      ? "Each album gets the cover under After, on the album in Sonvella; the music files stay as they are."
      : here === albums.length
        ? "Each album gets the cover under After, written into its music files on this computer."
        : "Each album gets the cover under After: an album in your Kestle on the album in Sonvella, its music files as they are; an album on this computer in its music files.";
  return `${where} Click a cover to see it bigger, or untick an album to leave it out.`;
}
