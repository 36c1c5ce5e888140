// Opens the "Replace cover" dialog from anywhere: the editor, album menus, clean-up.
import { dialogStore } from "../ui/dialog_store";

export interface CoverAlbum {
  id: string;
  name: string;
  artist: string;
  hasArt: boolean;
  artVersion: number;
  trackCount: number;
}

export const replaceCoverDialog = dialogStore<CoverAlbum>();
export const openReplaceCover = (album: CoverAlbum) => replaceCoverDialog.open(album);

/** Where the cover search's full-size image of an option is served. */
export const coverOptionFull = (option: { source: string; key: string }) =>
  `/api/cover-options/full?source=${encodeURIComponent(option.source)}&key=${encodeURIComponent(option.key)}`;

export const coverSourceName = (source: string) => (source === "apple" ? "Apple Music" : "MusicBrainz");

export const EMBED_KEY = "sonvella.cover.embed";
