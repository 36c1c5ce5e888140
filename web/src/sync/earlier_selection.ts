// The music a person picked for their card before players had settings of their own, kept in this
// browser's storage: offered back to a player with nothing chosen, for as long as any of it is
// still in their library and they haven't said no.
import { api } from "../api/methods";
import { countLabel } from "../services/format";
import { storage, type KeyValueStore } from "../services/storage";
import type { PlayerItem } from "./players";

export const OLD_CHOICE_KEY = "sonvella.sync.choice";
export const OLD_CHOICE_DISMISSED_KEY = "sonvella.sync.choice.dismissed";

export type EarlierItem = Pick<PlayerItem, "kind" | "id">;
type EarlierKind = "album" | "artist" | "playlist";

/** The ids of the account's own albums, artists and playlists, by kind. */
export type OwnLibrary = Record<EarlierKind, Set<string>>;

const LISTS: [EarlierKind, string][] = [
  ["album", "albumIds"],
  ["artist", "artistIds"],
  ["playlist", "playlistIds"],
];

/** The items of the older setup's stored choice: the strings of each list, in order. */
export function oldChoiceItems(choice: unknown): EarlierItem[] {
  if (typeof choice !== "object" || choice === null) return [];
  const items: EarlierItem[] = [];
  for (const [kind, key] of LISTS) {
    const list = (choice as Record<string, unknown>)[key];
    if (!Array.isArray(list)) continue;
    for (const id of list) if (typeof id === "string") items.push({ kind, id });
  }
  return items;
}

/**
 * The earlier selection to offer back: null once it was declined or when it holds nothing; else
 * its items still in the library (`library` is asked only then), or null when none is.
 */
export async function earlierSelection(library: () => Promise<OwnLibrary>, store: KeyValueStore = storage): Promise<EarlierItem[] | null> {
  if (store.get(OLD_CHOICE_DISMISSED_KEY) !== null) return null;
  const items = oldChoiceItems(store.getJson(OLD_CHOICE_KEY));
  if (items.length === 0) return null;
  const own = await library();
  const left = items.filter((item) => own[item.kind as EarlierKind].has(item.id));
  return left.length > 0 ? left : null;
}

/** Declines the offer for good: it is never made again in this browser. */
export function dismissEarlierSelection(store: KeyValueStore = storage): void {
  store.set(OLD_CHOICE_DISMISSED_KEY, "1");
  store.remove(OLD_CHOICE_KEY);
}

/** "Bring back your earlier selection (2 albums, 1 playlist)?" */
export function earlierSelectionQuestion(items: EarlierItem[]): string {
  const counts = LISTS.map(([kind]) => [kind, items.filter((item) => item.kind === kind).length] as const)
    .filter(([, count]) => count > 0)
    .map(([kind, count]) => countLabel(count, kind));
  return `Bring back your earlier selection (${counts.join(", ")})?`;
}

const ids = (list: unknown, member: string): { id: string; owner?: unknown }[] => {
  const entries = (list as Record<string, unknown> | null)?.[member] ?? list;
  return Array.isArray(entries) ? entries.filter((entry) => typeof entry?.id === "string") : [];
};

/** The account's own albums and artists in the Kestle, and its playlists that have no owner. */
export async function ownLibrary(): Promise<OwnLibrary> {
  const [albums, artists, playlists] = await Promise.all([api.albums("name", "mine", null, "kestle"), api.artists("mine", "name"), api.playlists()]);
  return {
    album: new Set(ids(albums, "albums").map((entry) => entry.id)),
    artist: new Set(ids(artists, "artists").map((entry) => entry.id)),
    playlist: new Set(ids(playlists, "playlists").filter((entry) => entry.owner === null || entry.owner === undefined).map((entry) => entry.id)),
  };
}
