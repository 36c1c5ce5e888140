// A key-value store held in memory, for tests of code that reads and writes the page's storage.
import type { KeyValueStore } from "../services/storage";

export function memoryStore(values: Record<string, string> = {}): KeyValueStore {
  const data = new Map(Object.entries(values));
  return {
    get: (key) => data.get(key) ?? null,
    set: (key, value) => (data.set(key, value), true),
    remove: (key) => void data.delete(key),
    getJson: <T,>(key: string) => {
      try {
        return data.has(key) ? (JSON.parse(data.get(key)!) as T) : null;
      } catch {
        return null;
      }
    },
    setJson: (key, value) => void data.set(key, JSON.stringify(value)),
  };
}
