// The page's lasting settings (theme, the queue and its place, the volume, the sync page's marks…),
// kept by the program in a private file rather than in the browser's storage of one origin: the
// page's origin is new at every start, and whatever the browser keeps for it could be read or
// planted by another user serving that origin while the program is away.
//
// The record comes with the entry page; reads are answered from memory at once. Changes are kept in
// memory at once and sent to the program in batches (a slider or a playing queue changes often),
// one batch at a time, only the keys that changed, so a page that missed another's change never
// writes it back. Changes not yet sent when the page goes away stay with the tab (session storage)
// for the page that loads next in it, and are also sent on their way.
import { invoke, listen } from "../native/bridge";
import { withJson, wrapStorage, type KeyValueStore } from "./storage";

export type Changes = Record<string, string | null>;

export interface PageSettingsStore extends KeyValueStore {
  /** Calls `listener` with the key whenever a value changes, here or in another open page. */
  subscribe(listener: (key: string) => void): () => void;
  /** Sends what is waiting now; resolves once the program has it (or the attempt failed). */
  flush(options?: { keepalive?: boolean }): Promise<void>;
  /** Another page's changes, heard from the program. */
  applyFromElsewhere(changes: Changes): void;
  /** The whole record asked again (a page back from the browser's back/forward cache). */
  replaceAll(record: Record<string, string>): void;
  /** What the program may not have yet, for the tab to keep over a reload. */
  unsent(): Changes;
  /** Every key with its value. */
  entries(): [string, string][];
}

export interface PageSettingsDeps {
  initial: Record<string, string>;
  send: (changes: Changes, options: { keepalive: boolean }) => Promise<unknown>;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
  /** How long changes gather before they go out. */
  delayMs?: number;
  /** How long after a failed send it is tried again. */
  retryMs?: number;
}

const DELAY_MS = 1000;
const RETRY_MS = 5000;

export function createPageSettings(deps: PageSettingsDeps): PageSettingsStore {
  const values = new Map(Object.entries(deps.initial));
  let waiting: Changes = {};
  let sending: Promise<void> | null = null;
  let inFlight: Changes = {};
  let timer: unknown = null;
  const listeners = new Set<(key: string) => void>();
  const tell = (key: string) => listeners.forEach((listener) => listener(key));

  const schedule = (ms: number) => {
    if (timer !== null) return;
    timer = deps.setTimeout(() => {
      timer = null;
      void flush();
    }, ms);
  };

  const change = (key: string, value: string | null) => {
    // The same value again (the player saves its queue as it goes) is nothing to send.
    if ((values.get(key) ?? null) === value && !(key in waiting)) return;
    if (value === null) values.delete(key);
    else values.set(key, value);
    waiting[key] = value;
    schedule(deps.delayMs ?? DELAY_MS);
    tell(key);
  };

  async function flush(options: { keepalive?: boolean } = {}): Promise<void> {
    if (timer !== null) {
      deps.clearTimeout(timer);
      timer = null;
    }
    // One batch at a time, so the program writes them in the order they were made.
    while (sending) await sending;
    const batch = waiting;
    if (Object.keys(batch).length === 0) return;
    waiting = {};
    inFlight = batch;
    sending = deps
      .send(batch, { keepalive: options.keepalive ?? false })
      .then(
        () => undefined,
        () => {
          // Not kept: what changed since goes first, the rest is tried again a little later.
          waiting = { ...batch, ...waiting };
          schedule(deps.retryMs ?? RETRY_MS);
        },
      )
      .finally(() => {
        sending = null;
        inFlight = {};
      });
    await sending;
  }

  const base = withJson(
    (key) => values.get(key) ?? null,
    (key, value) => {
      change(key, value);
      return true;
    },
    (key) => {
      if (values.has(key)) change(key, null);
    },
  );

  return {
    ...base,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    flush,
    applyFromElsewhere(changes) {
      for (const [key, value] of Object.entries(changes)) {
        // A change of this page not yet sent is newer than what the program has.
        if (key in waiting) continue;
        if (typeof value === "string") values.set(key, value);
        else if (value === null) values.delete(key);
        else continue;
        tell(key);
      }
    },
    replaceAll(record) {
      const keys = new Set([...values.keys(), ...Object.keys(record)]);
      values.clear();
      for (const [key, value] of Object.entries(record)) values.set(key, value);
      for (const [key, value] of Object.entries(waiting)) {
        if (value === null) values.delete(key);
        else values.set(key, value);
      }
      keys.forEach(tell);
    },
    // A batch on its way may be cut off by the page going away: it counts as not yet sent.
    unsent: () => ({ ...inFlight, ...waiting }),
    entries: () => [...values.entries()],
  };
}

function readObject(text: string | null | undefined): Record<string, unknown> {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The entry page's record: an object of texts (anything else in it is left out), else nothing. */
export function readRecord(text: string | null | undefined): Record<string, string> {
  return Object.fromEntries(Object.entries(readObject(text)).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
}

/** Changes kept by the tab: texts, and null for a key forgotten. */
function readChanges(text: string | null): Changes {
  return Object.fromEntries(
    Object.entries(readObject(text)).filter((entry): entry is [string, string | null] => typeof entry[1] === "string" || entry[1] === null),
  );
}

const UNSENT_KEY = "sonvella.pageSettings.unsent";
const pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
// Asked when used: session storage may be missing or refuse, and this module loads early.
const tabStore = wrapStorage(() => window.sessionStorage);

function entryRecord(): Record<string, string> {
  if (typeof document === "undefined") return {};
  const meta = document.querySelector<HTMLMetaElement>('meta[name="sonvella-page-settings"]');
  return readRecord(meta?.content);
}

/** The page's one store of lasting settings. */
export const pageSettings: PageSettingsStore = createPageSettings({
  initial: entryRecord(),
  send: (changes, { keepalive }) => invoke("change_page_settings", { changes, page: pageId }, keepalive ? { keepalive } : undefined),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
});

let started = false;

/** Told on the window when the program's window is about to close: last chance to save. */
export const WINDOW_CLOSING_EVENT = "sonvella:window-closing";

/**
 * Follows the other pages' changes, keeps unsent changes with the tab when the page goes away and
 * takes them over at the next load, and asks for the record again after the back/forward cache.
 */
export function startPageSettings(store: PageSettingsStore = pageSettings): void {
  if (started) return;
  started = true;
  const left = readChanges(tabStore.get(UNSENT_KEY));
  tabStore.remove(UNSENT_KEY);
  // Made in the tab just before this page loaded: newer than the record the entry page brought.
  for (const [key, value] of Object.entries(left)) {
    if (value === null) store.remove(key);
    else store.set(key, value);
  }

  void listen<{ changes?: Changes; page?: string }>("page-settings-changed", ({ payload }) => {
    if (payload?.page !== pageId && payload?.changes) store.applyFromElsewhere(payload.changes);
  });
  // Going away: what is unsent stays with the tab and goes out at once, and so does every change
  // the page still makes while it goes (the player saves its queue in its own pagehide handler).
  let leaving = false;
  const leave = () => {
    const unsent = store.unsent();
    if (Object.keys(unsent).length) tabStore.setJson(UNSENT_KEY, unsent);
    void store.flush({ keepalive: true });
  };
  store.subscribe(() => {
    if (leaving) leave();
  });
  window.addEventListener("pagehide", () => {
    leaving = true;
    leave();
  });
  window.addEventListener("pageshow", (event) => {
    if (!event.persisted) return;
    // Back from the cache: this page heard nothing while it slept, and its tab copy is stale.
    leaving = false;
    tabStore.remove(UNSENT_KEY);
    void invoke<Record<string, string>>("page_settings").then(
      (record) => store.replaceAll(readRecord(JSON.stringify(record))),
      () => undefined,
    );
  });
  // The window asks before it closes, and ends the program once this has resolved: the page's own
  // way out (pagehide) comes too late there, as the window is torn down. What still waits to be kept
  // (the player saves its place on WINDOW_CLOSING_EVENT) goes out now.
  (window as Window & { sonvellaWindowClosing?: () => Promise<void> }).sonvellaWindowClosing = async () => {
    window.dispatchEvent(new Event(WINDOW_CLOSING_EVENT));
    await store.flush();
  };
  document.addEventListener("visibilitychange", () => {
    // keepalive: a request still out as the page is left would keep it from the back/forward cache.
    if (document.visibilityState === "hidden") void store.flush({ keepalive: true });
  });
  // Earlier versions kept the settings in the browser's storage of an origin that a later run no
  // longer serves; they are not taken over (another user may have written there while the program
  // was away). Keys of theirs found in this origin are cleared, so nothing reads them by mistake.
  try {
    for (const key of Object.keys(window.localStorage)) if (key.startsWith("sonvella.")) window.localStorage.removeItem(key);
  } catch {
    // A storage that can't be reached holds nothing to clear.
  }
  exposeForTests(store);
}

// The browser tests read and change settings as the page's own code does; a change they make is
// sent at once and resolves once the program has it.
function exposeForTests(store: PageSettingsStore) {
  (window as Window & { sonvellaSettings?: unknown }).sonvellaSettings = {
    getItem: (key: string) => store.get(key),
    setItem: (key: string, value: string) => (store.set(key, value), store.flush()),
    removeItem: (key: string) => (store.remove(key), store.flush()),
    clear: () => (store.entries().forEach(([key]) => store.remove(key)), store.flush()),
    entries: () => store.entries(),
  };
}
