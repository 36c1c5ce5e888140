// The Sync page's and the sidebar's sentences, worked out from the controller's snapshot.
import { countLabel, formatDateTime, formatSize } from "../services/format";
import { fileManagerName, isWindows } from "../services/platform";
import type { CardStatus, EjectState, SyncSnapshot } from "./controller";
import type { DrawingScreen } from "./PlayerDrawing";
import { syncBadge, syncTitle } from "./errors";
import type { SyncRunResult } from "./files";
import { choosesNothing, type PendingCounts, type SyncPlan } from "./plan";
import type { SyncProgress } from "./run";

const songs = (n: number) => countLabel(n, "song");
const number = (n: number) => n.toLocaleString("en-US");

export function cardStatusLine(card: CardStatus | undefined, hasCard: boolean): string {
  if (!hasCard || !card) return "No card chosen yet";
  if (card.state === "unknown") return "Looking for the card";
  if (card.state !== "present") return "Not plugged in";
  if (card.otherPlayer) return `This is ${card.otherPlayer}’s card`;
  if (card.connected) return "Connected";
  if (card.trackIds.length) return `Card found, synced before${card.syncedAt ? `, ${formatDateTime(card.syncedAt)}` : ""}: ${songs(card.trackIds.length)}`;
  return "Card found, not synced yet";
}

/** The player's status line: syncing, the eject reminder, else what is known of its card. */
export function statusLine({ busy, eject, card, hasCard }: { busy: boolean; eject: EjectState | undefined; card: CardStatus | undefined; hasCard: boolean }): string {
  if (busy) return "Syncing";
  if (eject?.phase === "waiting") return `Synced. ${isWindows() ? "Safely remove it before you unplug it." : `Eject it in ${fileManagerName()} before you unplug it.`}`;
  if (eject?.phase === "safe") return "Safe to unplug";
  return cardStatusLine(card, hasCard);
}

/**
 * The text on the player's screen. It says what the status line says: a card found is connected
 * whether or not it was synced before, and one of another player is not.
 */
export function drawingScreen(state: {
  name: string;
  status: SyncSnapshot["status"];
  busy: boolean;
  progress: SyncProgress | null;
  eject: EjectState | undefined;
  error: boolean;
  nothingChosen: boolean;
  card: CardStatus | undefined;
  hasCard: boolean;
}): DrawingScreen {
  const title = state.name;
  if (state.busy) {
    const share = state.progress && state.progress.bytesTotal ? Math.min(1, state.progress.bytesDone / state.progress.bytesTotal) : 0;
    return { title, status: state.status === "stopping" ? "Stopping" : "Syncing", detail: `${Math.floor(share * 100)}%`, progress: share };
  }
  if (state.eject?.phase === "waiting") return { title, status: "Eject", detail: isWindows() ? "Safely remove" : `In ${fileManagerName()}`, blink: true };
  if (state.eject?.phase === "safe") return { title, status: "Safe", detail: "to unplug" };
  const present = state.hasCard && state.card?.state === "present" && !state.card.otherPlayer;
  return {
    title,
    status: state.error ? "Check" : state.nothingChosen ? "Hello" : present ? "Ready" : "Sonvella",
    detail: state.nothingChosen ? "Pick music" : !state.hasCard ? "Choose card" : present ? "Connected" : "Not connected",
  };
}

export function planTotalsLine(plan: SyncPlan | null | undefined): string | null {
  if (!plan || choosesNothing(plan)) return null;
  const estimated = plan.tracks.some((track) => !track.exactSize);
  const parts = [songs(plan.totals.tracks), `${estimated ? "~" : ""}${formatSize(plan.totals.bytes)}`];
  if (plan.totals.converted) parts.push(`${number(plan.totals.converted)} converted`);
  parts.push(countLabel(plan.totals.playlists, "playlist"));
  return parts.join(" · ");
}

export function changesText(counts: PendingCounts): string {
  const parts = [
    counts.add ? `Adds ${songs(counts.add)}${counts.addBytes ? ` (${formatSize(counts.addBytes)})` : ""}` : "",
    counts.update ? `updates ${number(counts.update)}` : "",
    counts.remove ? `takes off ${number(counts.remove)}` : "",
  ].filter(Boolean);
  const head = parts.length ? parts.join(", ") : counts.other ? "Covers or playlists to update" : "Up to date";
  return counts.there ? `${head} · ${songs(counts.there)} already on the card` : head;
}

export function progressHeadline(status: SyncSnapshot["status"], progress: SyncProgress | null): string {
  if (status === "planning" || !progress) return "Getting the list of files";
  if (status === "stopping") return "Stopping";
  switch (progress.phase) {
    case "reading":
      return "Reading the card";
    case "looking":
      return "Looking for music already on the card";
    case "removing":
      return `Removing music you took off${progress.removed ? ` (${number(progress.removed)})` : ""}`;
    case "checking":
      return "Checking what is already on the card";
    case "finishing":
      return "Saving";
    default:
      return progress.filesTotal === 0
        ? "Nothing new to copy"
        : `Copying ${number(Math.min(progress.filesDone + 1, progress.filesTotal))} of ${number(progress.filesTotal)}`;
  }
}

export function resultTitle(result: SyncRunResult): string {
  if (result.errorCode || result.error) return syncTitle(result.errorCode ?? "other");
  if (result.stopped) return "Stopped";
  if (result.failed.length + result.skipped.length > 0) return "Done, with some files left out";
  return "Synced";
}

export function resultCounts(result: SyncRunResult): string {
  const parts = [`${number(result.copied)} copied`];
  if (result.replaced) parts.push(`${number(result.replaced)} updated`);
  parts.push(`${number(result.removed)} removed`);
  if (result.unchanged) parts.push(`${number(result.unchanged)} already there`);
  let text = parts.join(", ") + ".";
  if (result.bytes) text += ` ${formatSize(result.bytes)} written.`;
  if (result.stopped && !result.error) text += " Sync again to continue where it stopped.";
  return text;
}

export function historyLine(run: { errorCode: string | null; error: string | null; stopped: boolean; copied: number; replaced: number; removed: number }): string {
  if (run.errorCode || run.error) return syncTitle(run.errorCode ?? "other");
  if (run.stopped) return "Stopped";
  return `${number(run.copied + run.replaced)} copied, ${number(run.removed)} removed`;
}

export const ejectTitle = (name: string) => (isWindows() ? `Safely remove ${name}` : `Eject ${name} in ${fileManagerName()}`);
export const ejectHow = (card: string) =>
  isWindows()
    ? `Use Safely Remove Hardware in the taskbar, or right-click “${card}” in File Explorer and choose Eject.`
    : `Click ⏏ next to “${card}” in the ${fileManagerName()} sidebar.`;
export const ejectSidebar = () => (isWindows() ? "Safely remove" : `Eject in ${fileManagerName()}`);

/** The text of a player's sidebar line, or null when it has none. */
export function sidebarLine(snapshot: SyncSnapshot, playerId: string): { text: string; tone: "busy" | "ok" | "warn" | "error" | "idle" } | null {
  const busy = ["planning", "running", "stopping"].includes(snapshot.status) && snapshot.playerId === playerId;
  if (busy) {
    const progress = snapshot.progress;
    const share = progress && progress.bytesTotal > 0 ? Math.floor((progress.bytesDone / progress.bytesTotal) * 100) : null;
    return { text: share === null ? "Syncing" : `Syncing ${share}%`, tone: "busy" };
  }
  const eject = snapshot.eject[playerId];
  if (eject?.phase === "safe") return { text: "Safe to unplug", tone: "ok" };
  if (eject?.phase === "waiting") return { text: ejectSidebar(), tone: "warn" };
  if (!snapshot.cards[playerId]?.detected) return null;
  if (snapshot.status === "error" && snapshot.playerId === playerId && snapshot.error) return { text: syncBadge(snapshot.error.code), tone: "error" };
  const pending = snapshot.pending[playerId];
  if (!pending || pending === "checking") return { text: "Checking…", tone: "idle" };
  if (pending === "failed") return { text: "Couldn’t check for changes", tone: "error" };
  if (pending.nothingChosen) return { text: "Nothing chosen", tone: "idle" };
  const parts = [
    pending.add ? `${number(pending.add)} new` : "",
    pending.update ? `${number(pending.update)} changed` : "",
    pending.remove ? `${number(pending.remove)} to remove` : "",
  ].filter(Boolean);
  if (parts.length) return { text: parts.join(" · "), tone: "warn" };
  if (pending.other) return { text: "Updates waiting", tone: "warn" };
  return { text: "Up to date", tone: "ok" };
}

/** The sidebar's badge when no player has a line: a sync running, one that stopped or finished unseen, cards to eject. */
export function sidebarBadge(snapshot: SyncSnapshot, players: { id: string; name: string }[]): { text: string; tone: "busy" | "ok" | "warn" | "error" } | null {
  if (["planning", "running", "stopping"].includes(snapshot.status)) {
    const progress = snapshot.progress;
    const share = progress && progress.bytesTotal ? Math.floor((progress.bytesDone / progress.bytesTotal) * 100) : 0;
    return { tone: "busy", text: `Syncing ${share}%` };
  }
  if (snapshot.unseen === "error") return { tone: "error", text: "Sync stopped" };
  const waiting = Object.entries(snapshot.eject)
    .filter(([, state]) => state.phase === "waiting")
    .map(([id]) => players.find((player) => player.id === id)?.name)
    .filter(Boolean);
  if (waiting.length) return { tone: "warn", text: `Eject ${waiting.join(" and ")}` };
  if (snapshot.unseen === "done") return { tone: "ok", text: "Sync finished" };
  return null;
}
