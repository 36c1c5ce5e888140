// The carry-over of the older single-player setup: the music picked and the last result kept in
// this browser before players were records of the service become one player of the account, once
// per account, while no other tab of the page does the same.
import { api } from "../api/methods";
import { storage, type KeyValueStore } from "../services/storage";
import { toRunRecord } from "./controller";
import { OLD_CHOICE_KEY, oldChoiceItems, ownLibrary, type EarlierItem, type OwnLibrary } from "./earlier_selection";
import { readRunResult, type SyncRunResult } from "./files";
import type { AudioOption, PlayerMusic } from "./players";

export const MIGRATED_KEY = "sonvella.sync.migrated";
export const OLD_LAST_KEY = "sonvella.sync.last";
// The player a carry-over made before it was cut off (a reload or a closed page between its
// requests), so the next visit finishes that player instead of taking it for one the user made.
export const PARTIAL_KEY = "sonvella.sync.migrating";
const MIGRATE_LOCK = "sonvella-sync-migrate";
const AUDIO: AudioOption[] = ["device-safe", "original", "mp3-320", "aac-256"];

export interface OldPlayer {
  name: string;
  model: "generic" | "hifiwalker-h2";
  options: { audio: AudioOption; covers: boolean; playlists: boolean; playlistFormat: "relative" };
  items: EarlierItem[];
  music: PlayerMusic;
  favorites: boolean;
  autoSync: "ask";
  last: SyncRunResult | null;
}

/** The player the older setup stands for, from its stored choice and last result; null when neither is there. */
export function oldPlayer(choice: unknown, last: unknown): OldPlayer | null {
  const result = readRunResult(last);
  if ((typeof choice !== "object" || choice === null) && !result) return null;
  const old = (typeof choice === "object" && choice !== null ? choice : {}) as Record<string, unknown>;
  const options = (typeof old.options === "object" && old.options !== null ? old.options : {}) as Record<string, unknown>;
  const generic = old.preset === "generic";
  const items = oldChoiceItems(old);
  const favorites = old.favorites === true;
  return {
    // No card name is known here, so the name is the preset's.
    name: generic ? "My player" : "HiFi Walker H2",
    model: generic ? "generic" : "hifiwalker-h2",
    options: {
      audio: AUDIO.includes(options.audio as AudioOption) ? (options.audio as AudioOption) : "device-safe",
      covers: options.covers !== false,
      playlists: options.playlists !== false,
      playlistFormat: "relative",
    },
    items,
    music: old.all === true ? "everything" : items.length ? "choose" : favorites ? "favorites" : "none",
    favorites: items.length ? favorites : false,
    autoSync: "ask",
    last: result,
  };
}

const listOf = (answer: unknown, member: string) => {
  const list = (answer as Record<string, unknown> | null)?.[member];
  return Array.isArray(list) ? list : [];
};

/** The player this account's cut-off carry-over made, when the service still has it. */
function partialPlayer(store: KeyValueStore, accountId: string, players: unknown[]): string | null {
  const partial = store.getJson(PARTIAL_KEY) as { account?: unknown; player?: unknown } | null;
  if (partial?.account !== accountId || typeof partial.player !== "string") return null;
  const id = partial.player;
  return players.some((player) => (player as { id?: unknown } | null)?.id === id) ? id : null;
}

const hasRuns = async (id: string) => listOf(await api.playerRuns(id), "runs").length > 0;

/**
 * Carries the older setup over for `accountId` unless that was done: answers true when it created a
 * player. Holds the Web Lock "sonvella-sync-migrate" meanwhile, so two tabs opened at once make one
 * player. A failure warns on the console and leaves the account to try again next visit.
 */
export async function carryOverOldSetup(accountId: string, store: KeyValueStore = storage, library: () => Promise<OwnLibrary> = ownLibrary): Promise<boolean> {
  if (store.get(MIGRATED_KEY) === accountId) return false;
  const work = async (): Promise<boolean> => {
    // Another tab may have finished while this one waited for the lock.
    if (store.get(MIGRATED_KEY) === accountId) return false;
    try {
      const old = oldPlayer(store.getJson(OLD_CHOICE_KEY), store.getJson(OLD_LAST_KEY));
      if (!old) {
        store.set(MIGRATED_KEY, accountId);
        return false;
      }
      const [players, sets] = await Promise.all([api.players(), api.syncSets()]);
      const playerList = listOf(players, "players");
      const resumed = partialPlayer(store, accountId, playerList);
      if (!resumed && (playerList.length || listOf(sets, "sets").length)) {
        store.set(MIGRATED_KEY, accountId);
        return false;
      }
      let items = old.items;
      if (items.length) {
        const own = await library();
        items = items.filter((item) => own[item.kind as keyof OwnLibrary]?.has(item.id));
      }
      const music = old.items.length && !items.length && old.music === "choose" ? "none" : old.music;
      let id = resumed;
      if (!id) {
        id = ((await api.createPlayer({ name: old.name, model: old.model })) as { id: string }).id;
        store.setJson(PARTIAL_KEY, { account: accountId, player: id });
      }
      // Adding an item the player has already and setting its options again change nothing, so a
      // finished step may run twice; a run is recorded only while the player has none.
      if (items.length) await api.addToPlayer(id, items);
      await api.updatePlayer(id, { options: old.options, autoSync: old.autoSync, music, favorites: items.length ? old.favorites : false });
      if (old.last && !(resumed && (await hasRuns(id)))) {
        await api.recordRun(id, toRunRecord(old.last, "manual") as unknown as Record<string, unknown>).catch(() => null);
      }
      store.set(MIGRATED_KEY, accountId);
      store.remove(PARTIAL_KEY);
      if (items.length || !old.items.length) store.remove(OLD_CHOICE_KEY);
      store.remove(OLD_LAST_KEY);
      return true;
    } catch {
      console.warn("Sync: carrying over the earlier setup failed; trying again next visit");
      return false;
    }
  };
  const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
  return locks ? locks.request(MIGRATE_LOCK, work) : work();
}
