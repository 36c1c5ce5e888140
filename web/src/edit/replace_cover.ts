// Opens the "Replace cover" dialog from anywhere: the editor, album menus, clean-up.
import { dialogStore } from "../ui/dialog_store";

export interface CoverAlbum {
  id: string;
  name: string;
  artist: string;
  hasArt: boolean;
  artVersion: number;
  trackCount: number;
  /** "computer" for an album on this computer; a local id says so too where a caller has no place. */
  location?: string | null;
}

export const replaceCoverDialog = dialogStore<CoverAlbum>();
export const openReplaceCover = (album: CoverAlbum) => replaceCoverDialog.open(album);

/** Where the cover search's full-size image of an option is served. */
export const coverOptionFull = (option: { source: string; key: string }) =>
  `/api/cover-options/full?source=${encodeURIComponent(option.source)}&key=${encodeURIComponent(option.key)}`;

export const coverSourceName = (source: string) => (source === "apple" ? "Apple Music" : "MusicBrainz");

/** The lightbox's source line of a found cover: "From MusicBrainz: Title by Artist, 1999". */
export const coverSourceLine = (option: { source: string; title?: string; artist?: string; year?: number | null }) =>
  `From ${coverSourceName(option.source)}: ${option.title ?? ""} by ${option.artist ?? ""}${option.year ? `, ${option.year}` : ""}`;

/**
 * A cover of an album on this computer lives in its music files: the program writes it into every
 * file whatever the page asks, so the page offers no choice there and says so instead.
 */
export const coverGoesIntoFiles = (album: Pick<CoverAlbum, "id" | "location">) => (album.location ? album.location === "computer" : album.id.startsWith("loca"));

export const EMBED_KEY = "sonvella.cover.embed";
