// Opens the "Edit track" dialog from any song menu.
import { dialogStore } from "../ui/dialog_store";
import type { EditableTrack } from "./tag_fields";

export const editTrackDialog = dialogStore<EditableTrack>();
export const openEditTrack = (track: EditableTrack) => editTrackDialog.open(track);
