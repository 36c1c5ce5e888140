// A choice kept with the page's lasting settings that screens follow as it changes, here or in
// another open page.
import { useSyncExternalStore } from "react";
import { storage } from "../services/storage";

export function setStored(key: string, value: string | null): void {
  if (value === null) storage.remove(key);
  else storage.set(key, value);
}

export function useStored(key: string): string | null {
  return useSyncExternalStore(
    (listener) => storage.subscribe((changed) => changed === key && listener()),
    () => storage.get(key),
  );
}
