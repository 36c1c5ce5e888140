// What the user has seen of what's new, whether the pop-up is off and when it last showed: kept
// in the account's record when the service keeps it there, else with the page's lasting settings,
// which the program keeps. Also the pop-up's decision, as a pure function of that state.
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useSyncExternalStore } from "react";
import { api } from "../api/methods";
import type { User, UserUpdates } from "../api/types";
import { meQuery } from "../cache/keys";
import { storage as localStore, type KeyValueStore } from "../services/storage";
import { newestEntryId, whatsNewEntries, type WhatsNewEntry } from "./whats_new";

export const DAY_MS = 86_400_000;
export const POPUP_DELAY_MS = 1200;
export const POPUP_LIMIT = 4;

const SEEN_KEY = "sonvella.updates.seen";
const OFF_KEY = "sonvella.updates.off";
const SHOWN_KEY = "sonvella.updates.shownAt";

export interface WhatsNewState {
  seen: number | null;
  off: boolean;
  shownAt: number | null;
}

export interface WhatsNewChange {
  seen?: number;
  off?: boolean;
  shown?: boolean;
}

function finiteNumber(text: string | null): number | null {
  if (text === null || text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export function localState(store: KeyValueStore = localStore): WhatsNewState {
  const shownAt = finiteNumber(store.get(SHOWN_KEY));
  return { seen: finiteNumber(store.get(SEEN_KEY)), off: store.get(OFF_KEY) === "on", shownAt: shownAt === 0 ? null : shownAt };
}

function accountState(updates: UserUpdates): WhatsNewState {
  const seen = typeof updates.seen === "number" && Number.isFinite(updates.seen) ? updates.seen : null;
  const shownAt = typeof updates.shownAt === "number" && updates.shownAt > 0 ? updates.shownAt : null;
  return { seen, off: updates.off === true, shownAt };
}

/** The state and where it lives: the account's record when it carries `updates`, else this browser. */
export function readState(user: User | null | undefined, store: KeyValueStore = localStore): { state: WhatsNewState; onAccount: boolean } {
  if (user?.updates) return { state: accountState(user.updates), onAccount: true };
  return { state: localState(store), onAccount: false };
}

const listeners = new Set<() => void>();
let localVersion = 0;
function notify(): void {
  localVersion += 1;
  listeners.forEach((listener) => listener());
}

export function saveLocal(change: WhatsNewChange, now: number, store: KeyValueStore = localStore): void {
  if (change.seen !== undefined) {
    const old = localState(store).seen;
    store.set(SEEN_KEY, String(Math.max(old ?? change.seen, change.seen)));
  }
  if (change.off !== undefined) {
    if (change.off) store.set(OFF_KEY, "on");
    else store.remove(OFF_KEY);
  }
  if (change.shown) store.set(SHOWN_KEY, String(now));
  notify();
}

/** Saves a change where the state lives; on the account it shows at once and is then sent. */
export async function saveChange(client: QueryClient, change: WhatsNewChange, now = Date.now()): Promise<void> {
  const user = client.getQueryData<User | null>(meQuery().queryKey);
  if (!user?.updates) {
    saveLocal(change, now);
    return;
  }
  const old = user.updates;
  const updates: UserUpdates = { ...old };
  if (change.seen !== undefined) updates.seen = Math.max(typeof old.seen === "number" ? old.seen : 0, change.seen);
  if (change.off !== undefined) updates.off = change.off;
  if (change.shown) updates.shownAt = now;
  client.setQueryData(meQuery().queryKey, { ...user, updates });
  try {
    const answer = await api.setUpdates(change);
    const saved = (answer?.updates ?? answer) as UserUpdates | undefined;
    const current = client.getQueryData<User | null>(meQuery().queryKey);
    if (current && saved && typeof saved === "object") client.setQueryData(meQuery().queryKey, { ...current, updates: saved });
  } catch {
    await client.invalidateQueries({ queryKey: meQuery().queryKey });
  }
}

export function useWhatsNewState(): { state: WhatsNewState; onAccount: boolean } {
  const { data: user } = useQuery(meQuery());
  useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => localVersion,
  );
  return readState(user);
}

export function useSaveWhatsNew(): (change: WhatsNewChange) => Promise<void> {
  const client = useQueryClient();
  return (change) => saveChange(client, change);
}

export type PopupDecision =
  | { kind: "nothing" }
  | { kind: "save"; change: WhatsNewChange }
  | { kind: "show"; entries: WhatsNewEntry[]; change: WhatsNewChange };

export interface PopupInputs {
  state: WhatsNewState;
  filter: ((entry: WhatsNewEntry) => boolean) | null;
  now: number;
  /** When the account was made, in ms since 1970 (NaN when unknown). */
  createdAt: number;
  /** The pop-up is showing, the Updates page is open, or first-run steps are in progress. */
  held: boolean;
  entries?: readonly WhatsNewEntry[];
}

export function popupDecision({ state, filter, now, createdAt, held, entries = whatsNewEntries }: PopupInputs): PopupDecision {
  if (held) return { kind: "nothing" };
  const newest = newestEntryId(entries);
  const newAccount = now - createdAt < DAY_MS;
  // A first visit, or a new account, starts from now instead of the history.
  if (state.seen === null || (newAccount && state.seen < newest)) return { kind: "save", change: { seen: newest } };
  if (state.off || filter === null) return { kind: "nothing" };
  if (state.shownAt !== null && now - state.shownAt < DAY_MS) return { kind: "nothing" };
  const seen = state.seen;
  const shown = entries.filter((entry) => entry.id > seen && filter(entry));
  if (shown.length === 0) return { kind: "nothing" };
  return { kind: "show", entries: shown, change: { seen: newest, shown: true } };
}

/** The link under the pop-up's entries. */
export function moreLinkText(count: number): string {
  return count > POPUP_LIMIT ? `See ${count - POPUP_LIMIT} more on the Updates page` : "See every update";
}

/** The settings list's line for Updates. */
export function whatsNewSummary(off: boolean, own: boolean, hasKestle: boolean): string {
  if (off) return "What's new is off";
  const newest = whatsNewEntries.find((entry) => (own ? !entry.kestle : !entry.kestle || hasKestle)) ?? whatsNewEntries[0];
  return `Newest: ${newest.title}`;
}
