// A choice kept in this browser's storage that screens follow as it changes.
import { useSyncExternalStore } from "react";
import { storage } from "../services/storage";

const listeners = new Set<() => void>();

export function setStored(key: string, value: string | null): void {
  if (value === null) storage.remove(key);
  else storage.set(key, value);
  listeners.forEach((listener) => listener());
}

export function useStored(key: string): string | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => storage.get(key),
  );
}
