// The Sync page (/sync): connect a portable player, decide what goes on it, sync, follow the
// progress, read the result and the history, and eject the card. Everything about cards and runs
// is the controller's; this page renders its snapshot and calls its actions.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, ChevronDown, HardDrive, Settings2, Usb } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useSearchParams } from "react-router";
import { errorText } from "../api/client";
import { api } from "../api/methods";
import { useDocumentTitle } from "../app/document_title";
import { playerPlanQuery, syncRunsQuery } from "../cache/keys";
import { countLabel, formatDateTime, formatSize } from "../services/format";
import { fileManagerName } from "../services/platform";
import { storage } from "../services/storage";
import { toast } from "../services/toast";
import { DialogFooter, ProgressBar, ProgressReport } from "../ui/blocks";
import { Modal } from "../ui/Modal";
import { dismissEarlierSelection, earlierSelection, earlierSelectionQuestion, ownLibrary, type EarlierItem } from "./earlier_selection";
import { syncController, type CardStatus, type SyncSnapshot } from "./controller";
import { FitDialog } from "./FitDialog";
import { filesInTheWayMessage, syncMessage } from "./errors";
import { fillTotalsLine } from "./chooser";
import {
  changesText,
  drawingScreen,
  ejectHow,
  ejectTitle,
  historyLine,
  planTotalsLine,
  progressHeadline,
  resultCounts,
  resultTitle,
  statusLine as playerStatusLine,
} from "./page_text";
import { PlayerDrawing } from "./PlayerDrawing";
import { AddPlayerForm, PlayerSettings, RemovePlayer } from "./PlayerForms";
import { modelOf, type SyncPlayer, type SyncRunRecord } from "./players";
import { useSyncPlayers, useSyncSnapshot } from "./SyncFrame";
import { choosesNothing, isBigChange, type SyncPlan } from "./plan";
import { WhatGoesOn } from "./WhatGoesOn";
import "./sync.css";

/** How long "Choose what goes on it" lights up the choice it scrolls to. */
const HIGHLIGHT_MS = 1600;

const WALKTHROUGH_KEY = "sonvella.sync.walkthrough";
const DISMISSED_KEY = "sonvella.sync.dismissed";
const CARD_OFFER_KEY = "sonvella.sync.cardOffer";

export default function SyncPage() {
  useDocumentTitle("Sync to player");
  const players = useSyncPlayers();
  const snapshot = useSyncSnapshot();
  const [search, setSearch] = useSearchParams();
  const [adding, setAdding] = useState(false);
  const [walkthrough, setWalkthrough] = useState(false);
  useEffect(() => {
    const controller = syncController();
    controller.pageShown = true;
    controller.markSeen();
    return () => {
      controller.pageShown = false;
    };
  }, []);
  const selected = players?.find((player) => player.id === search.get("player")) ?? players?.[0] ?? null;
  const select = (id: string) => setSearch({ player: id }, { replace: true });
  const showWalkthrough = walkthrough || (!!selected && !syncController().hasCard(selected.id) && storage.get(WALKTHROUGH_KEY) !== "done" && snapshot.cards[selected.id]?.state !== "present");

  return (
    <div className="page sync-page">
      <header className="sync-header">
        <div>
          <h1 className="page-title">Sync to player</h1>
          <p className="page-headline">Copy music to a player that plays from a memory card. Next time only what changed is copied.</p>
        </div>
        <div className="sync-header-actions toolbar">
          <button type="button" className="button" onClick={() => setWalkthrough(true)}>
            How to connect a player
          </button>
          {players?.length === 1 && !adding && (
            <button type="button" className="button" onClick={() => setAdding(true)}>
              Add player
            </button>
          )}
        </div>
      </header>
      {/* Asked for before any player is added too: then for a player plugged in with its cable. */}
      {showWalkthrough && (
        <Walkthrough
          android={!!selected && modelOf(selected.model).type === "android"}
          onClose={() => {
            storage.set(WALKTHROUGH_KEY, "done");
            setWalkthrough(false);
          }}
        />
      )}
      {players === null ? null : players.length === 0 || adding ? (
        <AddPlayerForm
          first={players.length === 0}
          onCancel={players.length ? () => setAdding(false) : undefined}
          onAdded={(player) => {
            setAdding(false);
            select(player.id);
            if (storage.get(WALKTHROUGH_KEY) !== "done") setWalkthrough(true);
          }}
        />
      ) : (
        <>
          {players.length > 1 && (
            <div className="sync-player-tabs" role="tablist">
              {players.map((player) => (
                <button key={player.id} type="button" role="tab" aria-selected={player.id === selected?.id} className={player.id === selected?.id ? "sync-tab is-active" : "sync-tab"} onClick={() => select(player.id)}>
                  {player.name}
                </button>
              ))}
              <button type="button" className="button" onClick={() => setAdding(true)}>
                Add player
              </button>
            </div>
          )}
          {selected && <PlayerView player={selected} snapshot={snapshot} />}
        </>
      )}
      {snapshot.cardQuestion && players && <CardQuestionDialog snapshot={snapshot} players={players} />}
    </div>
  );
}

function Walkthrough({ android, onClose }: { android: boolean; onClose: () => void }) {
  const manager = fileManagerName();
  const steps = [
    android
      ? ["Put the card in", `Put the player’s memory card in a card reader on this computer. It shows in ${manager}.`]
      : ["Plug it in", `Connect the player with its cable, or put its card in this computer. It shows in ${manager}.`],
    ["Choose the card", "Click Choose card, pick the card itself in the sidebar, not a folder on it, then Select."],
    ["Eject when done", `After a sync, eject the card in ${manager} before you unplug it.`],
  ];
  return (
    <section className="sync-panel panel sync-walkthrough" aria-label="Connect your player">
      <h2>Connect your player</h2>
      <p className="sync-muted">Once per player. After that, plugging it in is enough.</p>
      <ol>
        {steps.map(([title, text], index) => (
          <li key={title}>
            <span className="sync-step-number">{index + 1}</span>
            <div>
              <strong>{title}</strong>
              <p>{text}</p>
            </div>
          </li>
        ))}
      </ol>
      <button type="button" className="button is-primary" onClick={onClose}>
        Got it
      </button>
    </section>
  );
}

function usePlan(player: SyncPlayer) {
  const plan = useQuery({ ...playerPlanQuery(player.id), staleTime: 30_000, select: (data) => data as SyncPlan });
  // While a plugged-in card waits for its count, the controller asks for the plan again, and each
  // new request for a plan that never came clears the query's error: the failure stays shown
  // until a plan comes.
  const [failure, setFailure] = useState<unknown>(null);
  useEffect(() => {
    if (plan.error) setFailure(plan.error);
    else if (plan.data) setFailure(null);
  }, [plan.error, plan.data]);
  return { ...plan, failure: plan.error ?? (plan.data ? null : failure) };
}

function PlayerView({ player, snapshot }: { player: SyncPlayer; snapshot: SyncSnapshot }) {
  const controller = syncController();
  const plan = usePlan(player);
  const [settings, setSettings] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [fitting, setFitting] = useState(false);
  const card = snapshot.cards[player.id];
  const hasCard = controller.hasCard(player.id);
  const busyHere = ["planning", "running", "stopping"].includes(snapshot.status) && snapshot.playerId === player.id;
  const busyElsewhere = snapshot.elsewhere || (["planning", "running", "stopping"].includes(snapshot.status) && snapshot.playerId !== player.id);
  const eject = snapshot.eject[player.id];
  const counted = snapshot.pending[player.id];
  const pending = typeof counted === "object" ? counted : null;
  const room = snapshot.space[player.id];
  const errorHere = snapshot.status === "error" && snapshot.playerId === player.id ? snapshot.error : null;
  const lastRun = player.lastRun;
  const nothingChosen = !!plan.data && choosesNothing(plan.data);
  const statusLine = playerStatusLine({ busy: busyHere, eject, card, hasCard });
  const secondLine = [
    hasCard && card?.name ? `Card: ${card.name}` : null,
    lastRun ? `${lastRun.error ? "Last try" : "Last sync"} ${formatDateTime(lastRun.endedAt)}` : card?.trackIds.length ? "Not synced by this player yet" : "Never synced",
  ]
    .filter(Boolean)
    .join(" · ")
    .concat(!room && card?.connected && card.bytes !== null ? ` · ${formatSize(card.bytes)} from Sonvella on it` : "");
  const screen = drawingScreen({
    name: player.name,
    status: snapshot.status,
    busy: busyHere,
    progress: snapshot.progress,
    eject,
    error: !!errorHere,
    nothingChosen: player.music === "none" || nothingChosen,
    card,
    hasCard,
  });
  const light = errorHere ? "error" : busyHere ? "busy" : card?.otherPlayer ? "error" : card?.state === "present" ? "ok" : "idle";
  const totals = player.music === "fit" && room?.fill ? fillTotalsLine(room) : planTotalsLine(plan.data);
  const chooseMusic = () => {
    const choice = document.getElementById("sync-choice");
    if (!choice) return;
    choice.scrollIntoView({ block: "center", behavior: "smooth" });
    choice.focus({ preventScroll: true });
    choice.classList.add("is-highlighted");
    setTimeout(() => choice.classList.remove("is-highlighted"), HIGHLIGHT_MS);
  };

  const sync = (allowRemovals = false) => void controller.start(player, "manual", undefined, { allowRemovals });
  const onSync = () => {
    if (pending && isBigChange(pending)) setConfirm(true);
    else sync();
  };

  return (
    <section className="sync-panel panel sync-player" aria-label={player.name}>
      <div className="sync-player-top">
        <PlayerDrawing
          model={player.model}
          screen={screen}
          label={`${player.name}: ${screen.status}${screen.detail ? `, ${screen.detail}` : ""}`}
          photo={player.image === "photo" && player.photoVersion !== null ? { playerId: player.id, version: player.photoVersion } : null}
        />
        <div className="sync-player-main">
          <div className="sync-player-head">
            <h2>{player.name}</h2>
            <details className="sync-menu">
              <summary className="icon-button" aria-label="Player menu">
                <Settings2 size={18} />
              </summary>
              <div className="menu">
                <button type="button" className="menu-item" onClick={(event) => closeMenu(event, () => setSettings(true))}>
                  Player settings
                </button>
                <button type="button" className="menu-item" onClick={(event) => closeMenu(event, () => setRemoving(true))}>
                  Remove player
                </button>
              </div>
            </details>
          </div>
          <p className="sync-status">
            <span className={`sync-light is-${light}`} aria-hidden="true" />
            <span data-testid="card-status">{statusLine}</span>
          </p>
          <p className="sync-muted">{secondLine}</p>
          {room && <SpaceBar room={room} />}
          {busyHere ? (
            <ProgressView snapshot={snapshot} />
          ) : (
            <div className="sync-actions-block">
              <div className="sync-actions toolbar">
                {nothingChosen ? (
                  <button type="button" className="button is-primary" onClick={chooseMusic}>
                    Choose what goes on it
                  </button>
                ) : (
                  <button type="button" className="button is-primary" disabled={busyElsewhere || !plan.data || !!plan.failure} onClick={onSync}>
                    {hasCard ? "Sync" : "Choose card and sync"}
                  </button>
                )}
                <button type="button" className="button" onClick={() => void controller.chooseCard(player)} disabled={busyElsewhere}>
                  <HardDrive size={16} aria-hidden="true" /> {hasCard ? "Change card" : "Choose card"}
                </button>
              </div>
              {/* Without a plan, because it failed, nothing is known of what was chosen. */}
              {(totals !== null || !plan.failure) && (
                <p className="sync-muted" data-testid="plan-totals">
                  {totals ?? "Nothing chosen yet"}
                </p>
              )}
              {pending && totals !== null && <p data-testid="pending-changes">{changesText(pending)}</p>}
              {room && room.short > 0 && pending && pending.add > 0 && (
                <p className="form-error sync-wont-fit">
                  Won’t fit. It needs about {formatSize(room.short)} more than the card has free.{" "}
                  <button type="button" className="link-button" onClick={() => setFitting(true)}>
                    Fit it to this card
                  </button>
                </p>
              )}
              {busyElsewhere && <p className="sync-muted">Another sync is running.</p>}
              {!!plan.failure && <p className="form-error">{errorText(plan.failure)}</p>}
            </div>
          )}
        </div>
      </div>
      {!busyHere && <ResultView player={player} snapshot={snapshot} onRetry={() => sync(true)} onFit={() => setFitting(true)} />}
      {eject && <EjectPanel player={player} cardName={card?.name || player.name} phase={eject.phase} />}
      {player.music === "none" && !busyHere && <Offers player={player} card={card} account={plan.data?.account ?? null} />}
      <WhatGoesOn player={player} room={room} />
      <History player={player} />
      {fitting && <FitDialog player={player} plan={plan.data} short={room?.short ?? snapshot.last?.needed ?? null} onClose={() => setFitting(false)} />}
      {settings && <PlayerSettings player={player} onClose={() => setSettings(false)} />}
      {removing && <RemovePlayer player={player} onClose={() => setRemoving(false)} />}
      {confirm && pending && (
        <Modal title={`Copy ${countLabel(pending.add + pending.update, "song")} to ${player.name}?`} onClose={() => setConfirm(false)}>
          <p>
            {formatSize(pending.addBytes)} to copy, which can take a while. Songs already on the card, wherever they are, aren’t copied again.
            {pending.there ? ` ${countLabel(pending.there, "song")} already on the card stay as they are.` : ""}
          </p>
          <DialogFooter>
            <button type="button" className="button" onClick={() => setConfirm(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="button is-primary"
              onClick={() => {
                setConfirm(false);
                sync();
              }}
            >
              Sync
            </button>
          </DialogFooter>
        </Modal>
      )}
    </section>
  );
}

/** A menu item's action, with its menu folded away so it doesn't stay open behind the dialog. */
function closeMenu(event: React.MouseEvent<HTMLElement>, then: () => void) {
  const menu = event.currentTarget.closest("details");
  if (menu) menu.open = false;
  then();
}

/** A player with nothing chosen is offered the selection of the older setup, else the card's songs. */
function Offers({ player, card, account }: { player: SyncPlayer; card: CardStatus | undefined; account: string | null }) {
  const earlier = useQuery({ queryKey: ["syncEarlierSelection"], queryFn: () => earlierSelection(ownLibrary), staleTime: 60_000 });
  if (earlier.isPending) return null;
  if (earlier.data) return <EarlierOffer player={player} items={earlier.data} />;
  return <CardOffer player={player} card={card} account={account} />;
}

function EarlierOffer({ player, items }: { player: SyncPlayer; items: EarlierItem[] }) {
  const client = useQueryClient();
  // The older setup's choice is declined once for every player, by its own mark.
  const offer = usePlayerOffer(null, player.id);
  const decline = () => {
    dismissEarlierSelection();
    client.setQueryData(["syncEarlierSelection"], null);
  };
  const bringBack = () =>
    offer.act(async () => {
      await api.addToPlayer(player.id, items);
      decline();
    });
  return (
    <div className="sync-offer" role="status">
      <p>
        <strong>{earlierSelectionQuestion(items)}</strong>
      </p>
      <p className="sync-muted">What you picked before players had their own settings, in this browser.</p>
      <div className="sync-actions toolbar">
        <button type="button" className="button is-primary" disabled={offer.busy} onClick={() => void bringBack()}>
          Bring it back
        </button>
        <button type="button" className="button" disabled={offer.busy} onClick={decline}>
          No thanks
        </button>
      </div>
    </div>
  );
}

/**
 * The offer of a card this account synced before, for a player with nothing chosen yet: keep the
 * songs already on it (whole albums stay albums). "No thanks" is remembered per player.
 */
function CardOffer({ player, card, account }: { player: SyncPlayer; card: CardStatus | undefined; account: string | null }) {
  const offer = usePlayerOffer(CARD_OFFER_KEY, player.id);
  if (offer.declined || !card || card.state !== "present" || card.otherPlayer || !account || card.account !== account || card.trackIds.length === 0) return null;
  const trackIds = card.trackIds;
  const keep = () => offer.act(() => api.playerFromCard(player.id, trackIds));
  return (
    <div className="sync-offer" role="status">
      <p>
        <strong>
          Synced before{card.syncedAt ? `, ${formatDateTime(card.syncedAt)}` : ""}: {countLabel(card.trackIds.length, "song")} on this card. Keep them on {player.name}?
        </strong>
      </p>
      <p className="sync-muted">Whole albums are kept as albums, so new songs on them come along too.</p>
      <div className="sync-actions toolbar">
        <button type="button" className="button is-primary" disabled={offer.busy} onClick={() => void keep()}>
          Keep them
        </button>
        <button type="button" className="button" onClick={offer.decline}>
          No thanks
        </button>
      </div>
    </div>
  );
}

/**
 * What an offer to a player shares: whether the player declined it ("No thanks", remembered per
 * player under `storageKey`; an offer without a key is never declined here), and its action, which
 * holds the buttons while it runs, refreshes the players and the player's plan after it, and shows
 * a failure as a toast.
 */
function usePlayerOffer(storageKey: string | null, playerId: string) {
  const client = useQueryClient();
  const [declined, setDeclined] = useState(() => storageKey !== null && (storage.getJson<string[]>(storageKey) ?? []).includes(playerId));
  const [busy, setBusy] = useState(false);
  const decline = () => {
    if (storageKey === null) return;
    const list = storage.getJson<string[]>(storageKey) ?? [];
    storage.setJson(storageKey, [...new Set([...list, playerId])]);
    setDeclined(true);
  };
  const act = async (action: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await action();
      await client.invalidateQueries({ queryKey: ["syncPlayers"] });
      await client.invalidateQueries({ queryKey: ["syncPlan", "player", playerId] });
    } catch (error) {
      toast(errorText(error), "error");
    } finally {
      setBusy(false);
    }
  };
  return { declined, decline, busy, act };
}

function SpaceBar({ room }: { room: { total: number; free: number; ours: number } }) {
  const other = Math.max(0, room.total - room.free - room.ours);
  const share = (n: number) => `${room.total ? (n / room.total) * 100 : 0}%`;
  return (
    <div className="sync-space" aria-label={`${formatSize(room.ours)} from Sonvella, ${formatSize(other)} other, ${formatSize(room.free)} free of ${formatSize(room.total)}`}>
      <div className="sync-space-bar">
        <span className="is-ours" style={{ width: share(room.ours) }} />
        <span className="is-other" style={{ width: share(other) }} />
      </div>
      <p className="sync-muted">
        {formatSize(room.ours)} Sonvella · {formatSize(other)} other · {formatSize(room.free)} free
      </p>
    </div>
  );
}

function ProgressView({ snapshot }: { snapshot: SyncSnapshot }) {
  const progress = snapshot.progress;
  const headline = progressHeadline(snapshot.status, progress);
  const [spoken, setSpoken] = useState(headline);
  useEffect(() => {
    const timer = setInterval(() => setSpoken(progressHeadline(syncController().getSnapshot().status, syncController().getSnapshot().progress)), 4000);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className="sync-progress">
      <h3 data-testid="sync-headline">{headline}</h3>
      <span className="visually-hidden" aria-live="polite">
        {spoken}
      </span>
      {progress?.phase === "copying" && (
        <>
          <ProgressReport
            layout="stacked"
            share={progress.bytesTotal ? progress.bytesDone / progress.bytesTotal : 0}
            label="Copied"
            text={`${progress.filesDone.toLocaleString("en-US")} of ${countLabel(progress.filesTotal, "file")} · ${formatSize(progress.bytesDone)} of about ${formatSize(
              Math.max(progress.bytesTotal, progress.bytesDone),
            )}`}
          />
          {progress.active.length > 0 && (
            <ul className="sync-active" aria-label="Copying now">
              {progress.active.map((file) => (
                <li key={file.path}>
                  <span>{file.path.split("/").pop()}</span>
                  <ProgressBar share={file.size ? file.bytes / file.size : 0} tone="muted" />
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <div className="sync-actions toolbar">
        <button type="button" className="button" disabled={snapshot.status === "stopping"} onClick={() => syncController().stop()}>
          Stop
        </button>
        <span className="sync-muted">Keep the player plugged in.</span>
      </div>
    </div>
  );
}

function ResultView({ player, snapshot, onRetry, onFit }: { player: SyncPlayer; snapshot: SyncSnapshot; onRetry: () => void; onFit: () => void }) {
  const [open, setOpen] = useState(false);
  const [dismissed, setDismissed] = useState(() => storage.getJson<Record<string, string>>(DISMISSED_KEY) ?? {});
  const view = useRef<HTMLDivElement>(null);
  const mine = snapshot.last?.playerId === player.id ? snapshot.last : null;
  const stored = player.lastRun;
  const last = mine && (!stored || mine.at >= stored.endedAt) ? mine : stored ? { ...stored, at: stored.endedAt } : null;
  // A failure with no result of its own (a card choice, a refused plan, a lost connection) is the
  // newest thing that happened to this player, whatever run came before it.
  const errorOnly = snapshot.status === "error" && snapshot.playerId === player.id && snapshot.error && !mine ? snapshot.error : null;
  const shown = errorOnly ? null : last && dismissed[player.id] !== last.at ? last : null;
  const bigRemoval = shown?.errorCode === "big_removal";
  useEffect(() => {
    if (bigRemoval) view.current?.scrollIntoView({ block: "center", behavior: "smooth" });
  }, [bigRemoval, shown?.at]);
  if (!errorOnly && !shown) return null;
  // Dismissing hides what is shown and the run beneath it: an error dismissed doesn't bring back an older result.
  const dismiss = () => {
    const next = { ...dismissed, ...(last ? { [player.id]: last.at } : {}) };
    storage.setJson(DISMISSED_KEY, next);
    setDismissed(next);
    syncController().clearLast();
  };
  if (errorOnly) {
    return (
      <div className="sync-result is-error" role="status">
        <h3>{resultTitle({ error: errorOnly.message, errorCode: errorOnly.code, stopped: true, failed: [], skipped: [] } as never)}</h3>
        <p>{errorOnly.message}</p>
        <button type="button" className="button" onClick={dismiss}>
          Dismiss
        </button>
      </div>
    );
  }
  const result = shown!;
  const leftOut = [...result.failed, ...result.skipped];
  const inWay = result.skipped.filter((problem) => problem.reason === "in_way").length;
  const trigger = "trigger" in result ? result.trigger : "manual";
  return (
    <div ref={view} className={result.error ? "sync-result is-error" : "sync-result"} role="status">
      <h3>
        {resultTitle(result)} <span className="sync-muted">{formatDateTime(result.at)}{trigger === "auto" ? " · auto" : ""}</span>
      </h3>
      {result.error && <p>{result.error}</p>}
      <p data-testid="sync-counts">{resultCounts(result)}</p>
      {inWay > 0 && <p>{filesInTheWayMessage(inWay)}</p>}
      {leftOut.length > 0 && (
        <div className="sync-left-out">
          <button type="button" className="link-button" aria-expanded={open} onClick={() => setOpen(!open)}>
            {countLabel(leftOut.length, "file")} left out <ChevronDown size={14} aria-hidden="true" />
          </button>
          {open && (
            <ul>
              {leftOut.map((problem) => (
                <li key={problem.path}>
                  <code>{problem.path}</code> {problem.message}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      <div className="sync-actions toolbar">
        {result.errorCode === "disk_full" && (
          <button type="button" className="button is-primary" onClick={onFit}>
            Fit it to this card
          </button>
        )}
        {result.errorCode === "big_removal" && (
          <button type="button" className="button is-primary" onClick={onRetry}>
            Take them off and sync
          </button>
        )}
        <button type="button" className="button" onClick={dismiss}>
          Dismiss
        </button>
      </div>
    </div>
  );
}

function EjectPanel({ player, cardName, phase }: { player: SyncPlayer; cardName: string; phase: "waiting" | "safe" }) {
  const controller = syncController();
  if (phase === "safe")
    return (
      <div className="sync-eject is-safe" role="status">
        <Check size={18} aria-hidden="true" />
        <span>{player.name} is safe to unplug.</span>
        <button type="button" className="button" onClick={() => controller.dismissEject(player.id)}>
          Dismiss
        </button>
      </div>
    );
  return (
    <div className="sync-eject" role="status">
      <Usb size={18} aria-hidden="true" />
      <div>
        <h3>{ejectTitle(player.name)}</h3>
        <p>{ejectHow(cardName)}</p>
        <p className="sync-muted">Sonvella notices when the card is gone, but can’t tell ejecting from pulling it out, so eject first.</p>
      </div>
      <button type="button" className="button" onClick={() => controller.confirmEject(player.id)}>
        I ejected it
      </button>
    </div>
  );
}

function History({ player }: { player: SyncPlayer }) {
  const runs = useQuery(syncRunsQuery(player.id));
  const list = ((runs.data as { runs?: SyncRunRecord[] } | undefined)?.runs ?? []) as SyncRunRecord[];
  return (
    <section className="sync-section" aria-label="History">
      <h3>History</h3>
      {runs.isSuccess && list.length === 0 && <p className="sync-muted">No syncs yet. Each one shows up here.</p>}
      <ul className="sync-history">
        {list.map((run) => {
          const left = (run.failedCount ?? run.failed.length) + (run.skippedCount ?? run.skipped.length);
          const tone = run.error ? "error" : left ? "warn" : run.stopped ? "idle" : "ok";
          return (
            <li key={run.id ?? run.endedAt}>
              <details>
                <summary>
                  <span className={`sync-light is-${tone}`} aria-hidden="true" />
                  <span>{formatDateTime(run.endedAt)}</span>
                  <span>
                    {historyLine(run)}
                    {left ? ` · ${countLabel(left, "file")} left out` : ""}
                  </span>
                  {run.trigger === "auto" && <span className="chip">Auto</span>}
                </summary>
                <p className="sync-muted">
                  {resultCounts({ ...run, at: run.endedAt })}
                  {run.error || run.errorCode ? ` ${run.error ?? syncMessage(run.errorCode ?? "other")}` : ""}
                </p>
                {[...run.failed, ...run.skipped].map((problem) => (
                  <p key={problem.path} className="sync-muted">
                    <code>{problem.path}</code> {problem.message}
                  </p>
                ))}
              </details>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

function CardQuestionDialog({ snapshot, players }: { snapshot: SyncSnapshot; players: SyncPlayer[] }) {
  const question = snapshot.cardQuestion!;
  const controller = syncController();
  const player = players.find((candidate) => candidate.id === question.playerId);
  if (!player) return null;
  if (question.kind === "drive")
    return (
      <Modal title={`Which drive is ${player.name}?`} onClose={() => controller.dismissCardQuestion()}>
        <p>Connect the player or put its card in, then pick it.</p>
        <div className="sync-drive-list">
          {question.drives.map((drive) => (
            <button key={drive.path} type="button" className="sync-row-button" onClick={() => void controller.useDrive(player, drive.path)}>
              <HardDrive size={18} aria-hidden="true" />
              <span>
                <strong>{drive.name}</strong>
                <small>{drive.total ? `${formatSize(drive.free)} free of ${formatSize(drive.total)}` : drive.path}</small>
              </span>
            </button>
          ))}
        </div>
        <DialogFooter>
          <button type="button" className="button" onClick={() => controller.dismissCardQuestion()}>
            Cancel
          </button>
          <button type="button" className="button" onClick={() => void controller.pickFolder(player)}>
            Choose a folder instead
          </button>
        </DialogFooter>
      </Modal>
    );
  return (
    <Modal title={`This looks like your player’s ${question.folder} folder`} onClose={() => controller.dismissCardQuestion()}>
      <div className="sync-drive-list">
        <button type="button" className="sync-row-button" onClick={() => void controller.useWholeCard(player)}>
          <span>
            <strong>
              Use the whole card <span className="chip">Recommended</span>
            </strong>
            <small>Sonvella puts music in the Music folder and can see what’s already on the card.</small>
          </span>
        </button>
        <button type="button" className="sync-row-button" onClick={() => void controller.useThisFolder(player)}>
          <span>
            <strong>Put albums in this folder</strong>
            <small>
              Albums go straight into {question.folder}, never a Music folder inside it. Sonvella remembers this for {player.name}.
            </small>
          </span>
        </button>
      </div>
    </Modal>
  );
}
