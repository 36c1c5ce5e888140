// Events that belong to the whole application rather than a screen: downloads finishing and
// albums kept offline. Subscribed once, on first use, and never removed.
import { queryClient } from "../cache/query_client";
import { fileManagerName } from "../services/platform";
import { toast, type ToastAction } from "../services/toast";
import { subscribe } from "./events";
import { revealItemInDir } from "./plugins";

interface DownloadEvent {
  state?: string;
  name?: string;
  /** Where the program saved the file, once done. */
  file?: string | null;
  message?: string | null;
}

interface OfflineEvent {
  state?: string;
  message?: string;
}

/** "Show in Files" (the system's file manager) for a file on this computer. */
export const revealFileAction = (file: string): ToastAction => ({
  label: `Show in ${fileManagerName()}`,
  run: () => void revealItemInDir(file),
});

/** What a "download" event shows, if anything: a saved file can be shown in the file manager. */
export function downloadToast(event: DownloadEvent): { text: string; tone: "info" | "error"; action?: ToastAction } | null {
  if (event.state === "done") {
    const shown = { text: `Saved ${event.name ?? ""} to Downloads`, tone: "info" as const };
    return typeof event.file === "string" && event.file !== "" ? { ...shown, action: revealFileAction(event.file) } : shown;
  }
  if (event.state === "failed") return { text: event.message || `Couldn't save ${event.name ?? ""}`, tone: "error" };
  return null;
}

let downloadsFollowed = false;
let offlineFollowed = false;

export function followDownloads(): void {
  if (downloadsFollowed) return;
  downloadsFollowed = true;
  subscribe<DownloadEvent>("download", ({ payload }) => {
    const shown = downloadToast(payload ?? {});
    if (shown) toast(shown.text, shown.tone, shown.action);
  });
}

/** When an album kept offline is done or failed, the album lists are read again. */
export function followOfflineCopies(onProgress?: (event: OfflineEvent) => void, client = queryClient()): void {
  if (offlineFollowed) return;
  offlineFollowed = true;
  subscribe<OfflineEvent>("offline", ({ payload }) => {
    const event = payload ?? {};
    onProgress?.(event);
    if (event.state === "done" || event.state === "failed") {
      for (const prefix of ["album", "albums", "tracks", "local-albums"]) void client.invalidateQueries({ queryKey: [prefix] });
    }
    if (event.state === "failed") toast(event.message || "Couldn't download that album", "error");
  });
}
