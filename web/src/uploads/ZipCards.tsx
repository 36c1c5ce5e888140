// The zips the upload list is opening: what each one holds, the question it waits on (zips inside
// it, or more music than the Kestle has room for), why one was not opened, and a line per album
// with its state once its files are uploading; and the zips a reloaded page did not finish.
import { FileArchive } from "lucide-react";
import { countLabel, formatSize } from "../services/format";
import { isActive, type UploadItem } from "./items";
import type { InterruptedZip, UploadStore, ZipAsk, ZipJob } from "./store";

export function zipAskText(ask: ZipAsk): string {
  if (ask.kind === "nested") {
    return ask.count === 1
      ? "There is a zip inside this zip. It will not be opened. To add what is in it, unzip this one on your computer and drop it."
      : `There are ${ask.count} zips inside this zip. They will not be opened. To add what is in them, unzip this one on your computer and drop them.`;
  }
  return `This zip has ${formatSize(ask.bytes)} of music and you have ${formatSize(ask.left)} left. Files already in your library do not count, and uploads stop when your Kestle is full.`;
}

export function emptyZipText(nested: number): string {
  return nested > 0
    ? `No music in this zip, only ${countLabel(nested, "other zip")}. Unzip it on your computer and drop ${nested === 1 ? "that one" : "those"}.`
    : "No music in this zip. Only music files and cover art (cover.jpg, folder.jpg) are uploaded.";
}

const ZIP_STATUS: Record<ZipJob["status"], string> = {
  reading: "Reading", asking: "Waiting", started: "Uploading", empty: "No music", error: "Not opened", cancelled: "Stopped",
};

/** "{n} other files skipped (log, txt, cue, nfo and more)". */
export function zipOtherLine(other: ZipJob["other"]): string {
  const exts = other.exts.slice(0, 4).map((ext) => `.${ext}`).join(", ");
  return `${countLabel(other.count, "other file")} skipped${exts ? ` (${exts}${other.exts.length > 4 ? " and more" : ""})` : ""}`;
}

/** One zip album's state, from its files in the list. */
function albumState(files: readonly UploadItem[]): string {
  const music = files.filter((item) => item.kind === "audio");
  if (files.some(isActive)) return `${music.filter((item) => !isActive(item)).length} of ${countLabel(music.length, "track")}`;
  if (music.some((item) => item.status === "cancelled")) return "Stopped";
  const notAdded = music.filter((item) => item.status === "failed" || item.status === "rejected").length;
  if (notAdded > 0) return `${countLabel(notAdded, "track")} not added`;
  if (music.every((item) => item.status === "skipped")) return "Already in your library";
  return `${countLabel(music.filter((item) => item.status === "added").length, "track")} added`;
}

export function ZipCards({ zips, items, store }: { zips: readonly ZipJob[]; items: readonly UploadItem[]; store: UploadStore }) {
  if (zips.length === 0) return null;
  return (
    <ul className="upload-zips">
      {zips.map((zip) => (
        <li key={zip.id} className="upload-zip" data-status={zip.status}>
          <div className="upload-zip-head">
            <FileArchive aria-hidden size={18} />
            <span className="upload-zip-name">{zip.name}</span>
            <span className="upload-muted">
              {zip.status === "reading" ? "Looking inside"
                : zip.status === "started" && !items.some((item) => item.group?.startsWith(`${zip.id}:`) && isActive(item)) ? "Done"
                : ZIP_STATUS[zip.status]}
            </span>
          </div>
          {zip.status === "error" && <p className="upload-problem">{zip.error}</p>}
          {zip.status === "empty" && (
            <div className="upload-zip-ask">
              <span>{emptyZipText(zip.nested)}</span>
              <button type="button" className="button is-small" onClick={() => store.dismissZip(zip.id)}>OK</button>
            </div>
          )}
          {zip.status === "asking" && zip.asks[0] && (
            <div className="upload-zip-ask">
              <span>{zipAskText(zip.asks[0])}</span>
              <div className="upload-actions">
                <button type="button" className="button is-small" onClick={() => store.answerZip(zip.id, false)}>Cancel</button>
                <button type="button" className="button is-small is-primary" onClick={() => store.answerZip(zip.id, true)}>
                  {zip.asks[0].kind === "nested" ? "Skip them" : "Upload anyway"}
                </button>
              </div>
            </div>
          )}
          {zip.albums.length > 0 && (
            <ul className="upload-zip-albums">
              {zip.albums.map((album) => {
                const files = items.filter((item) => item.group === album.group);
                return (
                  <li key={album.group}>
                    <span className="upload-file-path">{album.title}</span>
                    <span className="upload-muted">
                      {[countLabel(album.tracks, "track"), ...album.formats, album.cover ? "cover" : null].filter(Boolean).join(" · ")}
                    </span>
                    {files.length > 0 && <span className="upload-muted">{albumState(files)}</span>}
                    {files.some(isActive) && (
                      <button type="button" className="button is-quiet is-small" onClick={() => store.cancelGroup(album.group)}>Stop this album</button>
                    )}
                  </li>
                );
              })}
            </ul>
          )}
          {zip.other.count > 0 && zip.status !== "empty" && <p className="upload-muted">{zipOtherLine(zip.other)}</p>}
        </li>
      ))}
    </ul>
  );
}

export function InterruptedZipsNotice({ zips, onDismiss }: { zips: readonly InterruptedZip[]; onDismiss: () => void }) {
  if (zips.length === 0) return null;
  const text = zips.length === 1
    ? `${zips[0].name} did not finish last time. Pick the same zip again to pick up where it stopped.`
    : `${zips.map((zip) => zip.name).join(", ")} did not finish last time. Pick the same zips again to pick up where they stopped.`;
  return (
    <div className="upload-notice" role="status">
      <span>{text} Finished files are skipped.</span>
      <button type="button" className="button is-quiet is-small" onClick={onDismiss}>Dismiss</button>
    </div>
  );
}
