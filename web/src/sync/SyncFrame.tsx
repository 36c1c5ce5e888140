// What the card sync puts in the frame around every page: the feed of players into the controller,
// the player lines and the badge under "Sync to player", the prompt when a player's card is plugged
// in, and the "Add to a player" dialog.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState, useSyncExternalStore } from "react";
import { Link } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { useSession } from "../app/session";
import { onSignOut } from "../auth/sign_out";
import { refreshPlayers } from "../cache/invalidation";
import { syncPlayersQuery } from "../cache/keys";
import { toast } from "../services/toast";
import { DialogFooter } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { closeAddToPlayer, useAddToPlayer, type AddToPlayerRequest } from "./add_to_player";
import { carryOverOldSetup } from "./carry_over";
import { switchSyncOwner, syncController, type SyncSnapshot } from "./controller";
import { sidebarBadge, sidebarLine } from "./page_text";
import type { SyncPlayer } from "./players";
import "./sync.css";

export function useSyncSnapshot(): SyncSnapshot {
  const controller = syncController();
  return useSyncExternalStore(controller.subscribe, controller.getSnapshot);
}

// The account whose sync state is set up in this page: its older setup carried over once, shared by
// every user of the players query so that it starts only after that.
const readyFor = new Map<string, Promise<void>>();
// After a sign-out the next sign-in, of the same account too, sets its sync state up again.
onSignOut(() => readyFor.clear());
function prepareSyncOwner(accountId: string, client: ReturnType<typeof useQueryClient>): Promise<void> {
  let ready = readyFor.get(accountId);
  if (!ready) {
    ready = switchSyncOwner(accountId)
      .then(() => carryOverOldSetup(accountId))
      .then((created) => {
        if (created) void client.invalidateQueries({ queryKey: ["syncPlayers"] });
      });
    readyFor.clear();
    readyFor.set(accountId, ready);
  }
  return ready;
}

/** The players query, on only for a signed-in user with online storage and no own server, once the older setup was carried over. */
export function useSyncPlayers(): SyncPlayer[] | null {
  const { user, storage, own } = useSession();
  const client = useQueryClient();
  const [owner, setOwner] = useState<string | null>(null);
  const on = !!user && storage && !own;
  useEffect(() => {
    if (!on || !user) return;
    let live = true;
    void prepareSyncOwner(user.id, client).then(() => live && setOwner(user.id));
    return () => {
      live = false;
    };
  }, [on, user, client]);
  const { data } = useQuery({ ...syncPlayersQuery(), enabled: on && owner === user?.id });
  const players = (data as { players?: SyncPlayer[] } | undefined)?.players;
  return on && players ? players : null;
}

/** Feeds the controller and shows the prompt and the dialog; mounted once in the frame. */
export function SyncHost() {
  const client = useQueryClient();
  const players = useSyncPlayers();
  useEffect(() => syncController().useQueryClient(client), [client]);
  useEffect(() => {
    if (players) syncController().setPlayers(players);
  }, [players]);
  const snapshot = useSyncSnapshot();
  const request = useAddToPlayer();
  return (
    <>
      {snapshot.prompt && (
        <div className="sync-prompt" role="alertdialog" aria-label="Player connected">
          <span>{snapshot.prompt.text}</span>
          <button type="button" className="button" onClick={() => syncController().dismissPrompt()}>
            Not now
          </button>
          <button type="button" className="button is-primary" onClick={() => syncController().acceptPrompt()}>
            Sync
          </button>
        </div>
      )}
      {request && <AddToPlayerDialog request={request} players={players ?? []} />}
    </>
  );
}

function Light({ tone }: { tone: string }) {
  return <span className={`sync-light is-${tone}`} aria-hidden="true" />;
}

/** One line per player whose card is detected, syncing or safe to unplug; else the badge. */
export function SyncSidebarLines() {
  const players = useSyncPlayers();
  const snapshot = useSyncSnapshot();
  if (!players) return null;
  const lines = players.map((player) => ({ player, line: sidebarLine(snapshot, player.id) })).filter((entry) => entry.line);
  if (lines.length === 0) return <SyncSidebarBadge snapshot={snapshot} players={players} />;
  return (
    <div className="sync-side-lines">
      {lines.map(({ player, line }) => (
        <Link key={player.id} to={`/sync?player=${encodeURIComponent(player.id)}`} className="sync-side-line">
          <Light tone={line!.tone} />
          <span className="sync-side-name">{player.name}</span>
          <span className="sync-side-text">{line!.text}</span>
        </Link>
      ))}
    </div>
  );
}

function SyncSidebarBadge({ snapshot, players }: { snapshot: SyncSnapshot; players: SyncPlayer[] }) {
  const badge = sidebarBadge(snapshot, players);
  if (!badge) return null;
  return (
    <Link to="/sync" className="sync-side-line">
      <Light tone={badge.tone} />
      <span className="sync-side-text">{badge.text}</span>
    </Link>
  );
}

function AddToPlayerDialog({ request, players }: { request: AddToPlayerRequest; players: SyncPlayer[] }) {
  const client = useQueryClient();
  const [busy, setBusy] = useState(false);
  const title = players.length === 1 ? `Add to ${players[0].name}` : "Add to a player";
  const has = (player: SyncPlayer) => request.items.every((item) => player.items.some((own) => own.kind === item.kind && own.id === item.id));
  const change = async (player: SyncPlayer, on: boolean) => {
    setBusy(true);
    try {
      if (on) await api.addToPlayer(player.id, request.items);
      else await api.removeFromPlayer(player.id, request.items);
      toast(on ? `${request.label} goes on ${player.name}` : `Took ${request.label} off ${player.name}`);
      await refreshPlayers(client);
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal title={title} onClose={closeAddToPlayer}>
      {players.length === 0 ? (
        <p>
          Add your player on{" "}
          <Link to="/sync" onClick={closeAddToPlayer}>
            Sync to player
          </Link>{" "}
          first, then put {request.label} on it.
        </p>
      ) : (
        <>
          <p className="sync-add-text">
            Put {request.label} on {players.length === 1 ? players[0].name : "a player"}. It goes on the next sync.
          </p>
          <div className="sync-switches">
            {players.map((player) => {
              const all = player.music === "everything" || player.music === "fit";
              const on = all || has(player);
              return (
                <label key={player.id} className="sync-switch">
                  <input type="checkbox" role="switch" checked={on} disabled={all || busy} onChange={(event) => void change(player, event.target.checked)} />
                  <span>
                    <strong>{player.name}</strong>
                    <small>
                      {all
                        ? `Everything goes on ${player.name} already`
                        : on
                          ? `With the music you chose for ${player.name}`
                          : `${player.name} will carry the music you choose`}
                    </small>
                  </span>
                </label>
              );
            })}
          </div>
        </>
      )}
      <DialogFooter>
        <button type="button" className="button is-primary" onClick={closeAddToPlayer}>
          Done
        </button>
      </DialogFooter>
    </Modal>
  );
}
