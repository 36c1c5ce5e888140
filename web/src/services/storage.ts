// The page's never-failing stores: its lasting settings, kept by the program, and the tab's session
// storage, where a store that is unavailable, full or blocked reads as missing and ignores writes,
// so no screen breaks on it.

export interface KeyValueStore {
  get(key: string): string | null;
  /** False when the value could not be kept (full or blocked store). */
  set(key: string, value: string): boolean;
  remove(key: string): void;
  /** The stored JSON value, or null when it is missing or is not JSON. */
  getJson<T = unknown>(key: string): T | null;
  setJson(key: string, value: unknown): void;
}

/** Wraps a storage area; `area` is asked on every access, since reaching it can itself throw. */
export function wrapStorage(area: () => Storage): KeyValueStore {
  const get = (key: string): string | null => {
    try {
      return area().getItem(key);
    } catch {
      return null;
    }
  };
  const set = (key: string, value: string): boolean => {
    try {
      area().setItem(key, value);
      return true;
    } catch {
      // Full or blocked: the value simply isn't kept.
      return false;
    }
  };
  const remove = (key: string) => {
    try {
      area().removeItem(key);
    } catch {
      // Nothing to remove from a store that can't be reached.
    }
  };
  return withJson(get, set, remove);
}

/** A store of texts given its three plain operations, with the JSON pair read and written through them. */
export function withJson(
  get: (key: string) => string | null,
  set: (key: string, value: string) => boolean,
  remove: (key: string) => void,
): KeyValueStore {
  return {
    get,
    set,
    remove,
    getJson<T>(key: string): T | null {
      const text = get(key);
      if (text === null) return null;
      try {
        return JSON.parse(text) as T;
      } catch {
        return null;
      }
    },
    setJson(key, value) {
      let text: string;
      try {
        text = JSON.stringify(value);
      } catch {
        return;
      }
      set(key, text);
    },
  };
}

/**
 * The page's lasting settings under keys beginning "sonvella.": kept by the program, not by the
 * browser, so every page of every run sees them (see page_settings.ts).
 */
export { pageSettings as storage } from "./page_settings";

/** Session storage: marks that must not outlive the tab. */
export const sessionStorageArea = wrapStorage(() => window.sessionStorage);
