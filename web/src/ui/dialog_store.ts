// The state of a page-wide dialog that any screen opens: one instance at a time, replaced by the
// next opening, read by its host with a hook.
import { useSyncExternalStore } from "react";

export interface DialogStore<T> {
  open: (value: T) => void;
  close: () => void;
  current: () => T | null;
  use: () => T | null;
}

export function dialogStore<T>(): DialogStore<T> {
  let current: T | null = null;
  const listeners = new Set<() => void>();
  const set = (value: T | null) => {
    current = value;
    listeners.forEach((listener) => listener());
  };
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  return {
    open: (value) => set(value),
    close: () => set(null),
    current: () => current,
    use: () => useSyncExternalStore(subscribe, () => current),
  };
}
