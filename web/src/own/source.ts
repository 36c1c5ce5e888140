// What an own server offers the page, whichever kind answers: the common interface of the
// Subsonic and Jellyfin sources.
import type { Album, Artist, Lyrics, Playlist, Track } from "../api/types";

export interface Caps {
  /** The file as it is stored always plays. */
  original: true;
  flac: boolean;
  /** The lossy format the server converts to, or null. */
  lossy: string | null;
  dataSaver: string;
}

export type StreamKind = "original" | "flac" | "lossy" | "data-saver";

export interface TracksRequest {
  sort: string;
  from: "all";
  starred: boolean;
}

export interface Source {
  albums(sort: string): Promise<Album[]>;
  album(id: string): Promise<{ album: Album; tracks: Track[] }>;
  artists(sort: string): Promise<Artist[]>;
  artist(id: string): Promise<{ artist: Artist; albums: Album[] }>;
  tracks(query: TracksRequest, offset: number): Promise<{ tracks: Track[]; total: number }>;
  search(text: string): Promise<{ artists: Artist[]; albums: Album[]; tracks: Track[] }>;
  playlists(): Promise<Playlist[]>;
  playlist(id: string): Promise<{ playlist: Playlist; tracks: Track[] }>;
  starred(): Promise<{ tracks: Track[]; albums: Album[]; artists: Artist[] }>;
  star(type: string, id: string, on: boolean): Promise<void>;
  createPlaylist(name: string, ids: string[]): Promise<Playlist | { playlist: Playlist; tracks: Track[] }>;
  addToPlaylist(id: string, ids: string[]): Promise<unknown>;
  replacePlaylistTracks(id: string, ids: string[]): Promise<unknown>;
  updatePlaylistInfo(id: string, info: { name?: string; comment?: string }): Promise<void>;
  deletePlaylist(id: string): Promise<void>;
  scrobble(id: string, submission: boolean, time?: number): Promise<void>;
  recentlyPlayed(): Promise<Album[]>;
  lyrics(track: { id: string; artist: string; title: string }): Promise<Lyrics>;
  caps(page: Caps): Caps;
  streamUrl(id: string, kind: StreamKind, caps: Caps): string;
  downloadUrl(id: string): string;
  coverArtUrl(id: string, size: number): string;
}

/** A parameter of an own server's call; missing values are left out. */
export type Param = string | number | boolean | null | undefined | (string | number)[];

export const OWN_TIMEOUT_MS = 15_000;
export const UNREACHABLE_OWN = "Can't reach the server. Check the address and your connection.";
export const PLAYLIST_LOST = "The playlist was made, but the app could not find it. Pull to refresh.";
export const LIBRARY_LIMIT = 20_000;
export const PAGE_SIZE = 500;

/** One request with a time limit over the whole answer; throws when no answer came in time. */
export async function fetchAnswer(
  address: string,
  init: RequestInit,
  ms = OWN_TIMEOUT_MS,
): Promise<{ status: number; text: string }> {
  const controller = new AbortController();
  // A plain timeout, so tests can drive it with a fake clock.
  const timer = setTimeout(() => controller.abort(), ms);
  try {
    const response = await fetch(address, { ...init, signal: controller.signal });
    return { status: response.status, text: await response.text() };
  } finally {
    clearTimeout(timer);
  }
}
