// Downloads finishing, and the program's own files it had to keep aside, belong to the whole
// application rather than a screen: subscribed once, on first use, and never removed. (Albums kept
// offline have their own store, offline_store.)
import { fileManagerName } from "../services/platform";
import { toast, type ToastAction } from "../services/toast";
import { invoke } from "./bridge";
import { subscribe } from "./events";
import { revealItemInDir } from "./plugins";

interface DownloadEvent {
  state?: string;
  name?: string;
  /** Where the program saved the file, once done. */
  file?: string | null;
  message?: string | null;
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

export function followDownloads(): void {
  if (downloadsFollowed) return;
  downloadsFollowed = true;
  subscribe<DownloadEvent>("download", ({ payload }) => {
    const shown = downloadToast(payload ?? {});
    if (shown) toast(shown.text, shown.tone, shown.action);
  });
}

interface KeptAsideFile {
  file?: string;
  copy?: string;
  message?: string;
}

/** The toasts of files the program couldn't read and kept aside: its own sentence, and the copy to show. */
export function keptAsideToasts(files: unknown): { text: string; action?: ToastAction }[] {
  if (!Array.isArray(files)) return [];
  return (files as KeptAsideFile[])
    .filter((kept) => typeof kept?.message === "string" && kept.message !== "")
    .map((kept) => ({
      text: kept.message!,
      ...(typeof kept.copy === "string" && kept.copy !== "" ? { action: revealFileAction(kept.copy) } : {}),
    }));
}

let keptAsideFollowed = false;

/** Shows, once each, the files kept aside before the page loaded and every one kept aside later. */
export function followKeptAsideFiles(): void {
  if (keptAsideFollowed) return;
  keptAsideFollowed = true;
  const show = () =>
    void invoke<unknown>("kept_aside_files").then(
      (files) => {
        for (const shown of keptAsideToasts(files)) toast(shown.text, "error", shown.action);
      },
      () => {},
    );
  subscribe("files-kept-aside", show);
  show();
}
