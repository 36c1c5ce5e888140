// The page-wide editing dialogs, each loaded the first time something opens it.
import { lazy, Suspense } from "react";
import { deleteAlbumDialog, deleteSongsDialog, replaceFileDialog } from "./delete_dialogs";
import { editTrackDialog } from "./edit_track";
import { replaceCoverDialog } from "./replace_cover";

const ReplaceCoverHost = lazy(() => import("./ReplaceCoverDialog"));
const DeleteAlbumHost = lazy(() => import("./DeleteAlbumDialog"));
const DeleteSongsHost = lazy(() => import("./DeleteSongsDialog"));
const ReplaceFileHost = lazy(() => import("./ReplaceFileDialog"));
const EditTrackHost = lazy(() => import("./EditTrackDialog"));

export function EditDialogHosts() {
  const cover = replaceCoverDialog.use();
  const deleting = deleteAlbumDialog.use();
  const songs = deleteSongsDialog.use();
  const replacing = replaceFileDialog.use();
  const track = editTrackDialog.use();
  return (
    <Suspense fallback={null}>
      {cover && <ReplaceCoverHost />}
      {deleting && <DeleteAlbumHost />}
      {songs && <DeleteSongsHost />}
      {replacing && <ReplaceFileHost />}
      {track && <EditTrackHost />}
    </Suspense>
  );
}
