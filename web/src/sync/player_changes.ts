// Changes to a player made on the Sync page: shown at once in the cached players, sent in the
// background one after another per player, and settled by the service's answer to the last one.
import type { QueryClient } from "@tanstack/react-query";
import { errorText } from "../api/client";
import { toast } from "../services/toast";
import type { SyncPlayer } from "./players";

type PlayersAnswer = { players?: SyncPlayer[] } | undefined;

const chains = new Map<string, Promise<unknown>>();
const pending = new Map<string, number>();

/** Puts `change` of the player into the cached players; nothing while none are cached. */
export function replacePlayer(client: QueryClient, id: string, change: (player: SyncPlayer) => SyncPlayer) {
  client.setQueryData<PlayersAnswer>(["syncPlayers"], (data) =>
    data?.players ? { ...data, players: data.players.map((player) => (player.id === id ? change(player) : player)) } : data,
  );
}

/**
 * Shows `shown` (the player as it will be) at once and sends the change with `send`, after the
 * player's earlier changes. When the last change in flight succeeds, its answer replaces the cached
 * player and the player's plan and the sync sets are asked again; a failure shows its text and
 * reloads the players. Answers whether this change was taken.
 */
export function changePlayer(client: QueryClient, playerId: string, shown: (player: SyncPlayer) => SyncPlayer, send: () => Promise<unknown>): Promise<boolean> {
  void client.cancelQueries({ queryKey: ["syncPlayers"] });
  replacePlayer(client, playerId, shown);
  pending.set(playerId, (pending.get(playerId) ?? 0) + 1);
  const settle = () => {
    const left = (pending.get(playerId) ?? 1) - 1;
    if (left > 0) pending.set(playerId, left);
    else pending.delete(playerId);
    return left;
  };
  const next = (chains.get(playerId) ?? Promise.resolve()).then(async () => {
    try {
      const answer = (await send()) as SyncPlayer | undefined;
      if (settle() === 0) {
        if (answer && typeof answer === "object" && answer.id === playerId) replacePlayer(client, playerId, () => answer);
        void client.invalidateQueries({ queryKey: ["syncPlan", "player", playerId] });
        void client.invalidateQueries({ queryKey: ["syncSets"] });
      }
      return true;
    } catch (error) {
      settle();
      toast(errorText(error), "error");
      void client.invalidateQueries({ queryKey: ["syncPlayers"] });
      return false;
    }
  });
  chains.set(playerId, next);
  void next.finally(() => {
    if (chains.get(playerId) === next) chains.delete(playerId);
  });
  return next;
}

/** Whether changes to the player are still on their way. */
export const changesPending = (playerId: string) => (pending.get(playerId) ?? 0) > 0;
