// Saving a file of the Kestle into the Downloads folder, as every screen starts it: the program
// takes the download and says so at once; how it ends comes later as a "download" event, which the
// application's toasts report and a screen waiting for its own file can follow.
import { useEffect, useState } from "react";
import { commandErrorText, downloadFile } from "../native/commands";
import { subscribe } from "../native/events";
import { toast } from "../services/toast";

export interface DownloadOutcome {
  state: "done" | "failed";
  /** The file's name, as the program saved it. */
  name: string;
  /** Where the program saved it, when done. */
  file: string | null;
  message: string | null;
}

interface DownloadEvent {
  path?: string;
  name?: string;
  state?: string;
  file?: string | null;
  message?: string | null;
}

/** The last part of a saved file's path, which holds the number the program added to a taken name. */
export function savedName(event: DownloadEvent): string {
  const file = typeof event.file === "string" ? event.file.split(/[\\/]/).pop() : "";
  return file || event.name || "";
}

/**
 * Starts the download of a service path; "Saving to Downloads…" once the program took it, or its
 * refusal as an error toast. Answers whether it was taken.
 */
export async function saveToDownloads(path: string): Promise<boolean> {
  try {
    await downloadFile(path);
  } catch (failure) {
    toast(commandErrorText(failure), "error");
    return false;
  }
  toast("Saving to Downloads…");
  return true;
}

/**
 * How the download of `path` ended, once it did (nothing while it runs or when none is asked), and
 * a way to forget it before the same path is asked for again.
 */
export function useDownloadOutcome(path: string | null): [DownloadOutcome | null, () => void] {
  const [ended, setEnded] = useState<{ path: string; outcome: DownloadOutcome } | null>(null);
  // Listening starts with the screen, before the download is asked for, so a quick one isn't missed.
  useEffect(
    () =>
      subscribe<DownloadEvent>("download", ({ payload }) => {
        const event = payload ?? {};
        if (typeof event.path !== "string" || (event.state !== "done" && event.state !== "failed")) return;
        setEnded({ path: event.path, outcome: { state: event.state, name: savedName(event), file: typeof event.file === "string" && event.file !== "" ? event.file : null, message: event.message ?? null } });
      }),
    [],
  );
  return [path !== null && ended?.path === path ? ended.outcome : null, () => setEnded(null)];
}
