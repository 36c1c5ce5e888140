// Signing out of the service: say what of the account's work stops (offline saves still running,
// the page's uploads) and offer to remove albums that were downloaded into a music folder, stop
// that work, end the sign-in (its failure ignored), reset what belongs to the user, and go to "/".
import type { QueryClient } from "@tanstack/react-query";
import { api } from "../api/methods";
import { commandErrorText, offlineFolder, offlineList, offlineRemoveAll, offlineSaving } from "../native/commands";
import { countLabel } from "../services/format";
import { toast } from "../services/toast";
import { uploadsAtWork } from "../uploads/activity";

const resetHooks = new Set<() => void>();
const stopHooks = new Set<() => void>();

/** The player and other per-user state register how they reset on sign-out. */
export function onSignOut(hook: () => void): () => void {
  resetHooks.add(hook);
  return () => resetHooks.delete(hook);
}

/**
 * Work the page runs for the account (its uploads) registers how it stops: at a sign-out, before
 * the sign-in ends, so that nothing of it goes on without the account or with the next one's.
 */
export function onSignOutStop(hook: () => void): () => void {
  stopHooks.add(hook);
  return () => stopHooks.delete(hook);
}

function runAll(hooks: Set<() => void>, what: string) {
  for (const hook of [...hooks]) {
    try {
      hook();
    } catch (error) {
      console.error(`sonvella: ${what} on sign-out failed`, error);
    }
  }
}

/** Resets what belongs to the signed-in user (the player and its queue). */
export function resetUserState(): void {
  runAll(resetHooks, "a reset");
}

export interface SignOutQuestion {
  title: string;
  /** What was downloaded and stays or goes; null when nothing finished was. */
  text: string | null;
  detail: string | null;
  /** What is running and stops with the sign-out, one sentence each. */
  stopping: string[];
  /** "Keep them" and "Remove them" are asked (downloaded albums); otherwise "Sign out" and "Cancel". */
  choice: boolean;
}

async function listed<T>(read: () => Promise<T[]>): Promise<T[]> {
  try {
    const list = await read();
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

/** The question to ask first, or null when nothing was downloaded into a music folder and nothing is running. */
export async function signOutQuestion(): Promise<SignOutQuestion | null> {
  const [albums, saving] = await Promise.all([
    listed<{ albumId?: string; folder?: string | null }>(offlineList),
    listed<string>(offlineSaving),
  ]);
  const inFolder = albums.filter((album) => typeof album.folder === "string" && album.folder !== "");
  // An album saved before and being saved again counts once, as still downloading.
  const unfinished = new Set(saving);
  const finished = inFolder.filter((album) => !album.albumId || !unfinished.has(album.albumId));
  const uploading = uploadsAtWork();
  if (finished.length === 0 && unfinished.size === 0 && uploading === 0) return null;

  let folderName = "your music folder";
  if (finished.length > 0 || unfinished.size > 0) {
    try {
      const folder = await offlineFolder();
      const name = folder?.path?.split(/[\\/]/).filter(Boolean).pop();
      if (name) folderName = name;
    } catch {
      // The generic name serves.
    }
  }
  const stopping: string[] = [];
  if (unfinished.size > 0) {
    const one = unfinished.size === 1;
    stopping.push(
      `${countLabel(unfinished.size, "album")} ${one ? "is" : "are"} still downloading to ${folderName}. ` +
        `Signing out stops ${one ? "it" : "them"} and removes the songs saved so far.`,
    );
  }
  if (uploading > 0) {
    stopping.push(
      `${countLabel(uploading, "file")} ${uploading === 1 ? "is" : "are"} still uploading to your Kestle. ` +
        "Signing out stops the upload; the files that didn't finish are listed on the Upload page when you sign in again.",
    );
  }
  const choice = finished.length > 0;
  return {
    title: "Sign out?",
    text: choice ? `You downloaded ${countLabel(finished.length, "album")} from your Kestle to ${folderName}.` : null,
    detail: choice ? "They're your files, so they can stay and keep playing here, or go to the Trash." : null,
    stopping,
    choice,
  };
}

/** Runs the sign-out once the question (if any) was answered. */
export async function completeSignOut(
  client: QueryClient,
  navigate: (to: string) => void,
  removeOfflineCopies: boolean,
): Promise<void> {
  // The page's own work for the account stops first; the program stops the offline saves itself.
  runAll(stopHooks, "a stop");
  if (removeOfflineCopies) {
    try {
      await offlineRemoveAll();
    } catch (failure) {
      toast(commandErrorText(failure), "error");
    }
  }
  try {
    await api.signout();
  } catch {
    // Signed out here whatever the service said.
  }
  resetUserState();
  client.clear();
  client.setQueryData(["me"], null);
  navigate("/");
}
