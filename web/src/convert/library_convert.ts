// Converting albums and playlists of the Kestle: the formats the service can make, what the page
// starts with from its address, which albums a search keeps, and the line under the choices.
import { countLabel } from "../services/format";

export interface LibraryConversion {
  value: "mp3" | "aac" | "flac" | "alac";
  label: string;
  note: string;
}

export const libraryConversions: readonly LibraryConversion[] = [
  { value: "mp3", label: "MP3 320", note: "Plays everywhere. MP3 files are copied as they are." },
  { value: "aac", label: "AAC 256 (.m4a)", note: "Smaller, for Apple devices and most players." },
  { value: "flac", label: "FLAC", note: "Keeps every sample. Lossy files are copied as they are." },
  { value: "alac", label: "ALAC (.m4a)", note: "Keeps every sample, for Apple Music and iTunes. Lossy files are copied as they are." },
];

export interface ConvertAlbum {
  id: string;
  name: string;
  artist?: string | null;
  badge?: string | null;
}

/** The albums and playlists the address names with repeated `album` and `playlist` parameters. */
export function chosenFromAddress(search: URLSearchParams): { albums: Set<string>; playlists: Set<string> } {
  return { albums: new Set(search.getAll("album").filter(Boolean)), playlists: new Set(search.getAll("playlist").filter(Boolean)) };
}

/** The albums whose name and artist, joined by a blank, hold the trimmed search text (any case). */
export function shownAlbums<T extends ConvertAlbum>(albums: readonly T[], search: string): T[] {
  const wanted = search.trim().toLowerCase();
  if (!wanted) return [...albums];
  return albums.filter((album) => `${album.name} ${album.artist ?? ""}`.toLowerCase().includes(wanted));
}

/** "Choose albums or playlists." or "2 albums and 1 playlist as MP3 320". */
export function chosenLine(albums: number, playlists: number, label: string): string {
  const parts = [albums > 0 ? countLabel(albums, "album") : "", playlists > 0 ? countLabel(playlists, "playlist") : ""].filter(Boolean);
  return parts.length === 0 ? "Choose albums or playlists." : `${parts.join(" and ")} as ${label}`;
}
