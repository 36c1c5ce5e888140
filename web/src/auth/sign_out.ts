// Signing out of the service: offer to remove albums that were downloaded into a music folder,
// end the sign-in (its failure ignored), reset what belongs to the user, and go to "/".
import type { QueryClient } from "@tanstack/react-query";
import { api } from "../api/methods";
import { commandErrorText, offlineFolder, offlineList, offlineRemoveAll } from "../native/commands";
import { countLabel } from "../services/format";
import { toast } from "../services/toast";

const resetHooks = new Set<() => void>();

/** The player and other per-user state register how they reset on sign-out. */
export function onSignOut(hook: () => void): () => void {
  resetHooks.add(hook);
  return () => resetHooks.delete(hook);
}

/** Resets what belongs to the signed-in user (the player and its queue). */
export function resetUserState(): void {
  for (const hook of [...resetHooks]) {
    try {
      hook();
    } catch (error) {
      console.error("sonvella: a reset on sign-out failed", error);
    }
  }
}

export interface SignOutQuestion {
  title: string;
  text: string;
  detail: string;
}

/** The question to ask first, or null when no album was downloaded into a music folder. */
export async function signOutQuestion(): Promise<SignOutQuestion | null> {
  let albums: { folder?: string | null }[] = [];
  try {
    const list = await offlineList();
    albums = Array.isArray(list) ? list : [];
  } catch {
    return null;
  }
  const inFolder = albums.filter((album) => typeof album.folder === "string" && album.folder !== "");
  if (inFolder.length === 0) return null;
  let folderName = "your music folder";
  try {
    const folder = await offlineFolder();
    const name = folder?.path?.split(/[\\/]/).filter(Boolean).pop();
    if (name) folderName = name;
  } catch {
    // The generic name serves.
  }
  return {
    title: "Sign out?",
    text: `You downloaded ${countLabel(inFolder.length, "album")} from your Kestle to ${folderName}.`,
    detail: "They're your files, so they can stay and keep playing here, or go to the Trash.",
  };
}

/** Runs the sign-out once the question (if any) was answered. */
export async function completeSignOut(
  client: QueryClient,
  navigate: (to: string) => void,
  removeOfflineCopies: boolean,
): Promise<void> {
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
