// Opens the delete dialogs and "Replace file" from any menu or picking bar.
import { dialogStore } from "../ui/dialog_store";
import type { DeleteTarget } from "./delete_album";
import type { ReplaceTrack, SongsTarget } from "./delete_songs";

export const deleteAlbumDialog = dialogStore<DeleteTarget>();
export const openAlbumDelete = (target: DeleteTarget) => deleteAlbumDialog.open(target);

export const deleteSongsDialog = dialogStore<SongsTarget>();
export const openSongsDelete = (target: SongsTarget) => deleteSongsDialog.open(target);

export const replaceFileDialog = dialogStore<ReplaceTrack>();
export const openReplaceFile = (track: ReplaceTrack) => replaceFileDialog.open(track);
