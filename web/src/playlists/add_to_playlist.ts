// The "Add to playlist" dialog's state: one per page, opened from any song, album or queue menu
// with the track ids and a label for what is being added.
import { useSyncExternalStore } from "react";

export interface AddToPlaylistRequest {
  trackIds: string[];
  label: string;
}

let current: AddToPlaylistRequest | null = null;
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((listener) => listener());

/** Opens the dialog; an empty list does nothing. */
export function openAddToPlaylist(trackIds: readonly string[], label: string): void {
  if (trackIds.length === 0) return;
  current = { trackIds: [...trackIds], label };
  notify();
}

export function closeAddToPlaylist(): void {
  current = null;
  notify();
}

export function useAddToPlaylist(): AddToPlaylistRequest | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => current,
  );
}

/** "Adding {label}." with the count in brackets when more than one track is added. */
export function addingLine(request: AddToPlaylistRequest, count: (n: number) => string): string {
  return request.trackIds.length > 1 ? `Adding ${request.label} (${count(request.trackIds.length)}).` : `Adding ${request.label}.`;
}
