// The album page's download button: progress while the album is saved offline, a pressed button
// that removes the copy (after asking) once it exists, else the button that saves it.
import { useState } from "react";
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
    const text = progressText(progress);
    const share = progress.totalBytes > 0 ? progress.bytes / progress.totalBytes : progress.total ? progress.done / progress.total : null;
    return (
      <div className="offline-progress">
        {share === null ? (
          <span className="spinner" aria-label="Starting download" />
        ) : (
          <progress aria-label={`Downloading ${name} to your music folder`} max={1} value={share} />
        )}
        <span>{text}</span>
      </div>
    );
  }
  if (copy) {
    return (
      <>
        <button type="button" aria-pressed="true" title={`Downloaded to ${folder}. Click to remove.`} onClick={() => setAsking(true)}>
          {`Remove the download of ${name}`}
        </button>
        {asking && (
          <Modal title={`Remove the download of ${name}?`} onClose={() => setAsking(false)}>
            <p>
              Its files go to the Trash, along with the cover the download saved. It stays in your Kestle, and files you put in that folder yourself stay.
            </p>
            <button type="button" onClick={() => setAsking(false)}>Cancel</button>
            <button
              type="button"
              onClick={() => {
                setAsking(false);
                void removeOfflineCopy(albumId);
              }}
            >
              Move to Trash
            </button>
          </Modal>
        )}
      </>
    );
  }
  return (
    <button type="button" title={`Download to ${folder} to play offline`} onClick={() => void saveAlbumOffline(albumId)}>
      {`Download ${name} to ${folder}`}
    </button>
  );
}
