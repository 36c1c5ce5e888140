// The page-wide editing dialogs, each loaded the first time something opens it.
import { lazy, Suspense } from "react";
import { deleteAlbumDialog } from "./delete_dialogs";
import { replaceCoverDialog } from "./replace_cover";

const ReplaceCoverHost = lazy(() => import("./ReplaceCoverDialog"));
const DeleteAlbumHost = lazy(() => import("./DeleteAlbumDialog"));

export function EditDialogHosts() {
  const cover = replaceCoverDialog.use();
  const deleting = deleteAlbumDialog.use();
  return (
    <Suspense fallback={null}>
      {cover && <ReplaceCoverHost />}
      {deleting && <DeleteAlbumHost />}
    </Suspense>
  );
}
