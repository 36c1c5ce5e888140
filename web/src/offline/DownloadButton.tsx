// The album page's download button: progress while the album is saved offline, a pressed button
// that removes the copy (after asking) once it exists, else the button that saves it.
import { CircleCheck, Download } from "lucide-react";
import { useState } from "react";
import { DialogFooter, ProgressReport } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { useDownloadFolder } from "./download_folder";
import { progressText, removeOfflineCopy, saveAlbumOffline, useOfflineStore } from "./offline_store";

export function DownloadButton({ albumId, name }: { albumId: string; name: string }) {
  const store = useOfflineStore();
  const folder = useDownloadFolder().data?.name ?? "your music folder";
  const [asking, setAsking] = useState(false);
  const progress = store.saving[albumId];
  const copy = store.albums.find((album) => album.albumId === albumId);

  if (progress) {
    const share = progress.totalBytes > 0 ? progress.bytes / progress.totalBytes : progress.total ? progress.done / progress.total : null;
    return (
      <ProgressReport
        className="offline-progress"
        share={share}
        label={share === null ? "Starting download" : `Downloading ${name} to your music folder`}
        text={progressText(progress)}
      />
    );
  }
  if (copy) {
    return (
      <>
        <button
          type="button"
          className="button is-on"
          aria-pressed="true"
          aria-label={`Remove the download of ${name}`}
          title={`Downloaded to ${folder}. Click to remove.`}
          onClick={() => setAsking(true)}
        >
          <CircleCheck size={16} aria-hidden="true" /> Downloaded
        </button>
        {asking && (
          <Modal title={`Remove the download of ${name}?`} onClose={() => setAsking(false)}>
            <p>
              Its files go to the Trash, along with the cover the download saved. It stays in your Kestle, and files you put in that folder yourself stay.
            </p>
            <DialogFooter>
              <button type="button" className="button" onClick={() => setAsking(false)}>
                Cancel
              </button>
              <button
                type="button"
                className="button is-primary"
                onClick={() => {
                  setAsking(false);
                  void removeOfflineCopy(albumId);
                }}
              >
                Move to Trash
              </button>
            </DialogFooter>
          </Modal>
        )}
      </>
    );
  }
  return (
    <button
      type="button"
      className="button"
      aria-label={`Download ${name} to ${folder}`}
      title={`Download to ${folder} to play offline`}
      onClick={() => void saveAlbumOffline(albumId)}
    >
      <Download size={16} aria-hidden="true" /> Download
    </button>
  );
}
