// Opening the page's one "Add to your Kestle" dialog from any screen, and the album menu's item.
import type { MenuItem } from "../ui/menu_model";
import { dialogStore } from "../ui/dialog_store";
import { addToKestleLabel, type KestleCounts, type Selection } from "./status";

export interface AddToKestleRequest {
  selection: Selection;
  /** What the title names: "Add {name} to your Kestle". */
  name: string;
}

const addDialog = dialogStore<AddToKestleRequest>();
export const openAddToKestle = (selection: Selection, name: string) => addDialog.open({ selection, name });
export const closeAddToKestle = addDialog.close;
export const useAddToKestle = addDialog.use;

/** The album menu's item, none when every song is there or on its way (counts unknown: offered). */
export function addToKestleMenuItem(album: { id: string; name: string }, counts: KestleCounts | null): MenuItem | null {
  const label = addToKestleLabel(counts);
  if (!label) return null;
  return { label, separated: true, onSelect: () => openAddToKestle({ albums: [counts?.localAlbumId ?? album.id] }, album.name) };
}
