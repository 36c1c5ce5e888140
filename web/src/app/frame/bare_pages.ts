// Pages that hide the sidebar (the album wall) unless the user shows it; the choice lasts while the page is open.
import { useSyncExternalStore } from "react";
import { isWallPath } from "../../player/show_playing_album";

let shown = false;
const listeners = new Set<() => void>();

export const hidesSidebar = isWallPath;

export function setSidebarShown(on: boolean): void {
  shown = on;
  listeners.forEach((listener) => listener());
}

export function useSidebarShown(): boolean {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => shown,
  );
}
