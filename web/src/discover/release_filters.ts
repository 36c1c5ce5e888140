// The new-release browser's filters: the catalogue's choices, the defaults, and what the browser
// says about the releases they found. Pure.
import type { ReleasesQuery } from "../api/methods";
import { countLabel } from "../services/format";

export interface ReleaseFilters {
  genre: string | null;
  type: string;
  days: number;
  sort: string;
  following: boolean;
}

export const DEFAULT_RELEASE_FILTERS: ReleaseFilters = { genre: null, type: "all", days: 7, sort: "plays", following: false };

export const RELEASE_TYPES: [string, string][] = [
  ["all", "All types"],
  ["album", "Albums"],
  ["ep", "EPs"],
  ["single", "Singles"],
  ["live", "Live"],
  ["compilation", "Compilations"],
];

export const RELEASE_DAYS: [number, string][] = [
  [7, "Last 7 days"],
  [30, "Last 30 days"],
  [90, "Last 90 days"],
  [365, "Last year"],
];

export const RELEASE_SORTS: [string, string][] = [
  ["plays", "Most played"],
  ["new", "Newest first"],
];

export function isDefaultFilters(filters: ReleaseFilters): boolean {
  const d = DEFAULT_RELEASE_FILTERS;
  return filters.genre === d.genre && filters.type === d.type && filters.days === d.days && filters.sort === d.sort && filters.following === d.following;
}

/** The releases query of the filters (the API leaves out what is at its default). */
export function releasesQueryOf(filters: ReleaseFilters): Omit<ReleasesQuery, "offset" | "limit"> {
  return { genre: filters.genre, type: filters.type, days: filters.days, sort: filters.sort, following: filters.following };
}

export interface GenreChoice {
  name: string;
  /** No releases in the current answer: shown dimmed, still pressable. */
  dimmed: boolean;
}

type Answer = any; // eslint-disable-line @typescript-eslint/no-explicit-any

function genreEntries(answer: Answer): { name: string; count: number | null }[] {
  const list: unknown = answer?.genres;
  if (!Array.isArray(list)) return [];
  const out: { name: string; count: number | null }[] = [];
  for (const entry of list) {
    if (typeof entry === "string" && entry.trim()) out.push({ name: entry, count: null });
    else if (entry && typeof entry.name === "string" && entry.name.trim())
      out.push({ name: entry.name, count: typeof entry.count === "number" ? entry.count : null });
  }
  return out;
}

/**
 * The genre buttons: the catalogue's genres (from the browse answer), each dimmed when the current
 * answer counts no release for it. A chosen genre the catalogue no longer lists stays a button.
 */
export function genreChoices(catalogue: Answer, current: Answer, chosen: string | null): GenreChoice[] {
  const names = genreEntries(catalogue).map((entry) => entry.name);
  if (chosen && !names.includes(chosen)) names.push(chosen);
  const counts = genreEntries(current);
  const counted = new Map(counts.filter((entry) => entry.count !== null).map((entry) => [entry.name, entry.count as number]));
  return names.map((name) => ({ name, dimmed: counts.length > 0 && (counted.get(name) ?? 0) === 0 }));
}

/** "12 releases", with the note on MusicBrainz tags when a genre is chosen. */
export function releasesCountLine(total: number, genre: string | null): string {
  const count = countLabel(total, "release");
  return genre ? `${count}. Genres come from MusicBrainz tags, so some new music is not sorted yet` : count;
}

export function nothingFoundLine(following: boolean): string {
  return following
    ? "Nothing new from artists you follow for these filters. Try a longer time."
    : "Nothing matches these filters. Try a longer time or another genre.";
}
