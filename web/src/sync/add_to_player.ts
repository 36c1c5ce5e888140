// The "Add to a player" dialog's state: one per page, opened from album, artist, playlist and song
// menus with the items and a label for what is being added.
import { useSyncExternalStore } from "react";
import type { PlayerItem } from "./players";
import { syncController } from "./controller";

export interface AddToPlayerRequest {
  items: Pick<PlayerItem, "kind" | "id">[];
  label: string;
}

let current: AddToPlayerRequest | null = null;
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((listener) => listener());

export function openAddToPlayer(items: AddToPlayerRequest["items"], label: string): void {
  if (items.length === 0) return;
  current = { items: [...items], label };
  notify();
}

export function closeAddToPlayer(): void {
  current = null;
  notify();
}

export function useAddToPlayer(): AddToPlayerRequest | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => current,
  );
}

/** "Add to {name}…" with one player, else "Add to a player…". */
export function addToPlayerLabel(): string {
  const players = syncController().playerList();
  return players.length === 1 ? `Add to ${players[0].name}…` : "Add to a player…";
}
