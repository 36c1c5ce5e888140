// The home page's decisions as plain functions: the greeting's name, the stored period, the steps
// of "Get started", the last-played shelf and the picks' note.
import { joinNames } from "../services/format";

export type HomePeriod = "week" | "month" | "year" | "all";

export const HOME_PERIODS: { value: HomePeriod; label: string; short: string; phrase: string }[] = [
  { value: "week", label: "This week", short: "WK", phrase: "this week" },
  { value: "month", label: "This month", short: "MO", phrase: "in the last 30 days" },
  { value: "year", label: "This year", short: "YR", phrase: "in the last 12 months" },
  { value: "all", label: "All time", short: "ALL", phrase: "all time" },
];

export const HOME_PERIOD_KEY = "sonvella.homePeriod";
export const getStartedKey = (userId: string) => `sonvella:get-started-hidden:${userId}`;

export function readHomePeriod(value: string | null): HomePeriod {
  return value === "week" || value === "month" || value === "year" || value === "all" ? value : "month";
}

/** The first piece of the user name split at ".", "_", "-" and digits (the whole name when none), capitalised. */
export function greetingName(username: string): string {
  const piece = username.split(/[._\-0-9]+/).find((part) => part !== "") ?? username;
  return piece.charAt(0).toUpperCase() + piece.slice(1);
}

export interface StepFacts {
  hasFolder: boolean;
  uploadedTracks: number;
  allTimePlays: number;
  hasPhone: boolean;
  hasAppPassword: boolean;
}

export type StepId = "folder" | "kestle" | "play" | "phone";

export function doneSteps(facts: StepFacts): Record<StepId, boolean> {
  return {
    folder: facts.hasFolder || facts.uploadedTracks > 0,
    kestle: facts.uploadedTracks > 0,
    play: facts.allTimePlays > 0,
    phone: facts.hasPhone || facts.hasAppPassword,
  };
}

interface HistoryDay {
  albums?: { album?: { id: string; lastPlayedAt?: string }; lastPlayedAt?: string; plays?: number }[];
}

/** Albums of the first history page's days, newest last play first, each once, at most 18. */
export function lastPlayedAlbums<T extends { id: string }>(days: readonly HistoryDay[]): T[] {
  const entries: { album: T; at: string }[] = [];
  for (const day of days) {
    for (const entry of day.albums ?? []) {
      if (!entry?.album?.id) continue;
      entries.push({ album: entry.album as unknown as T, at: String(entry.lastPlayedAt ?? entry.album.lastPlayedAt ?? "") });
    }
  }
  entries.sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  const seen = new Set<string>();
  const albums: T[] = [];
  for (const { album } of entries) {
    if (seen.has(album.id)) continue;
    seen.add(album.id);
    albums.push(album);
    if (albums.length === 18) break;
  }
  return albums;
}

export function picksNote(basedOn: readonly string[] | undefined): string {
  const names = (basedOn ?? []).filter(Boolean);
  if (names.length === 0) return "From your Kestle, by artists like the ones you play.";
  return `From your Kestle, by artists like ${joinNames(names)}.`;
}

export interface LibraryFigures {
  albums: number;
  artists: number;
  tracks: number;
  usedBytes: number;
}

/**
 * The greeting's counts. The service counts only what the Kestle holds; once music on this computer
 * is in the user's own album listing (merged, each album once), the counts come from that listing,
 * artists by name, while the used space stays the Kestle's.
 */
export function libraryFigures(
  stats: { albums?: unknown; artists?: unknown; tracks?: unknown; usedBytes?: unknown },
  albums: readonly { artist?: string | null; trackCount?: number | null; location?: string | null }[],
): LibraryFigures {
  const usedBytes = Number(stats.usedBytes ?? 0);
  if (!albums.some((album) => album.location === "computer")) {
    return { albums: Number(stats.albums ?? 0), artists: Number(stats.artists ?? 0), tracks: Number(stats.tracks ?? 0), usedBytes };
  }
  const artists = new Set(albums.map((album) => (album.artist ?? "").trim().toLowerCase()));
  const tracks = albums.reduce((sum, album) => sum + Number(album.trackCount ?? 0), 0);
  return { albums: albums.length, artists: artists.size, tracks, usedBytes };
}
