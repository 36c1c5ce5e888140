// The page's store of offline copies: the saved albums as `offline_list` answers them and the
// progress of the saves running now, fed by the "offline" event. One per page; it starts listening
// the first time a view subscribes and lives with the page from then on. It is the one listener of
// that event, so a failed save shows one toast.
import { useSyncExternalStore } from "react";
import { onSignOut } from "../auth/sign_out";
import { afterOfflineCopyRemoved, afterOfflineCopySaved } from "../cache/invalidation";
import { queryClient } from "../cache/query_client";
import {
  commandErrorText, offlineList, offlineRemoveAlbum, offlineRemoveAll, offlineSaveAlbum, type OfflineAlbum,
} from "../native/commands";
import { onPageResumed } from "../native/bridge";
import { subscribe } from "../native/events";
import { toast } from "../services/toast";

export interface SaveProgress {
  done: number;
  total: number;
  bytes: number;
  totalBytes: number;
  current: string | null;
  saved: string[];
}

export interface OfflineState {
  albums: OfflineAlbum[];
  saving: Record<string, SaveProgress>;
  loaded: boolean;
}

interface OfflineEvent extends Partial<SaveProgress> {
  albumId?: string;
  state?: string;
  message?: string | null;
}

const empty: SaveProgress = { done: 0, total: 0, bytes: 0, totalBytes: 0, current: null, saved: [] };

const unloaded: OfflineState = { albums: [], saving: {}, loaded: false };
let state: OfflineState = unloaded;
const listeners = new Set<() => void>();
let listening = false;
let reading: Promise<void> | null = null;

function change(next: Partial<OfflineState>) {
  state = { ...state, ...next };
  for (const listener of listeners) listener();
}

export async function reloadOfflineList(): Promise<void> {
  try {
    change({ albums: await offlineList(), loaded: true });
  } catch {
    change({ albums: [], loaded: true });  // a failed listing leaves an empty list, loaded
  }
}

/** Applies one "offline" event: progress while saving; removed otherwise; "done" reloads the list. */
export function applyOfflineEvent(event: OfflineEvent, client = queryClient()): void {
  const id = event.albumId;
  if (!id) return;
  if (event.state === "saving") {
    change({
      saving: { ...state.saving, [id]: {
        done: event.done ?? 0, total: event.total ?? 0, bytes: event.bytes ?? 0, totalBytes: event.totalBytes ?? 0,
        current: event.current ?? null, saved: event.saved ?? [],
      } },
    });
    return;
  }
  const { [id]: _gone, ...rest } = state.saving;
  change({ saving: rest });
  if (event.state === "done") {
    void reloadOfflineList();
    void afterOfflineCopySaved(client);
  }
  if (event.state === "failed") toast(event.message || "Couldn't download that album", "error");
}

/** Reads the list unless it is read already or being read. */
function loadOnce() {
  if (state.loaded || reading) return;
  reading = reloadOfflineList().finally(() => {
    reading = null;
  });
}

function startListening() {
  if (!listening) {
    listening = true;
    subscribe<OfflineEvent>("offline", ({ payload }) => applyOfflineEvent(payload ?? {}));
    // Saves that ended while the page sat in the back/forward cache told nobody.
    onPageResumed(() => void reloadOfflineList());
  }
  loadOnce();
}

// Copies belong to an account: a sign-out forgets the list, and the next view to show it reads the
// list of whoever is signed in by then.
onSignOut(() => change(unloaded));

export function offlineState(): OfflineState {
  return state;
}

/** Listens to the store; the first subscription starts the listening, once per page. */
export function subscribeOfflineStore(listener: () => void): () => void {
  startListening();
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The store for a view; subscribing starts the listening once per page. */
export function useOfflineStore(): OfflineState {
  return useSyncExternalStore(subscribeOfflineStore, () => state);
}

/** While the album is being saved: "now" for the track in flight, "saved", or "waiting". */
export function trackOfflineStatus(current: OfflineState, albumId: string, trackId: string): "now" | "saved" | "waiting" | null {
  const progress = current.saving[albumId];
  if (!progress) return null;
  if (progress.current === trackId) return "now";
  if (progress.saved.includes(trackId)) return "saved";
  return "waiting";
}

/** Marks the album as saving at once; a refusal removes the mark and shows its text. */
export async function saveAlbumOffline(albumId: string): Promise<void> {
  startListening();
  change({ saving: { ...state.saving, [albumId]: { ...empty } } });
  try {
    await offlineSaveAlbum(albumId);
  } catch (failure) {
    const { [albumId]: _gone, ...rest } = state.saving;
    change({ saving: rest });
    toast(commandErrorText(failure), "error");
  }
}

/** Removes a copy; the list and the album queries are read again whatever happened. */
export async function removeOfflineCopy(albumId: string, client = queryClient()): Promise<void> {
  try {
    await offlineRemoveAlbum(albumId);
  } catch (failure) {
    toast(commandErrorText(failure), "error");
  } finally {
    await reloadOfflineList();
    void afterOfflineCopyRemoved(client);
  }
}

export async function removeAllOfflineCopies(): Promise<void> {
  try {
    await offlineRemoveAll();
  } finally {
    await reloadOfflineList();
  }
}

/** "Downloading k of n · p%": k = min(done + 1, total), p from the bytes (else the tracks), at most 99. */
export function progressText(progress: SaveProgress | undefined): string {
  if (!progress || progress.total === 0) return "Starting download…";
  const k = Math.min(progress.done + 1, progress.total);
  const share = progress.totalBytes > 0 ? progress.bytes / progress.totalBytes : progress.done / progress.total;
  const percent = Math.min(99, Math.floor(100 * share));
  return `Downloading ${k} of ${progress.total} · ${percent}%`;
}
