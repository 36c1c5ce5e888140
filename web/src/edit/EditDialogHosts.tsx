// The page-wide editing dialogs, each loaded the first time something opens it.
import { lazy, Suspense } from "react";
import { deleteAlbumDialog } from "./delete_dialogs";
import { editTrackDialog } from "./edit_track";
import { replaceCoverDialog } from "./replace_cover";

const ReplaceCoverHost = lazy(() => import("./ReplaceCoverDialog"));
const DeleteAlbumHost = lazy(() => import("./DeleteAlbumDialog"));
const EditTrackHost = lazy(() => import("./EditTrackDialog"));

export function EditDialogHosts() {
  const cover = replaceCoverDialog.use();
  const deleting = deleteAlbumDialog.use();
  const track = editTrackDialog.use();
  return (
    <Suspense fallback={null}>
      {cover && <ReplaceCoverHost />}
      {deleting && <DeleteAlbumHost />}
      {track && <EditTrackHost />}
    </Suspense>
  );
}
