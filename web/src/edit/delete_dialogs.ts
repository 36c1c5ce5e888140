// Opens the delete dialogs from any menu or picking bar.
import { dialogStore } from "../ui/dialog_store";
import type { DeleteTarget } from "./delete_album";

export const deleteAlbumDialog = dialogStore<DeleteTarget>();
export const openAlbumDelete = (target: DeleteTarget) => deleteAlbumDialog.open(target);
