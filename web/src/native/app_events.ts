// Events that belong to the whole application rather than a screen: downloads finishing and
// albums kept offline. Subscribed once, on first use, and never removed.
import { queryClient } from "../cache/query_client";
import { toast } from "../services/toast";
import { subscribe } from "./events";

interface DownloadEvent {
  state?: string;
  name?: string;
  message?: string;
}

interface OfflineEvent {
  state?: string;
  message?: string;
}

/** What a "download" event shows, if anything. */
export function downloadToast(event: DownloadEvent): { text: string; tone: "info" | "error" } | null {
  if (event.state === "done") return { text: `Saved ${event.name ?? ""} to Downloads`, tone: "info" };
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
    if (shown) toast(shown.text, shown.tone);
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
