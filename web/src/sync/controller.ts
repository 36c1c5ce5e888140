// The one sync controller of the page: which player has which card, whether each card is plugged in,
// what a sync would change, the prompt when a player's card is plugged in, the one sync that may run
// at a time (also across tabs), the reminder to eject, and recording every run with the service.
// The Sync page and the sidebar render its snapshot and call its actions.
import type { QueryClient } from "@tanstack/react-query";
import { api } from "../api/methods";
import { ApiError } from "../api/client";
import { onSignOutStop } from "../auth/sign_out";
import { registerBusy } from "../app/reload_for_update";
import { playerPlanQuery } from "../cache/keys";
import { isWindows, fileManagerName } from "../services/platform";
import { storage } from "../services/storage";
import { toast } from "../services/toast";
import {
  CardDirHandle,
  CardFolder,
  enclosingCard,
  forgetAllCards,
  forgetCard as forgetStoredCard,
  isInnerFolder,
  listDrives,
  loadCard,
  makeStreamFetch,
  pickCardFolder,
  programAway,
  useDrive as useDriveCommand,
  useWholeCard as useWholeCardCommand,
  type CardDrive,
  type LoadedCard,
} from "./card_bridge";
import { SyncError, syncMessage } from "./errors";
import { planWithFoundSongs } from "./matching";
import { MANIFEST_PATH, foldPath, readManifest, readPlayerMarker, recordedBytes, isValidMusicFolder, type SyncManifest, type SyncRunResult } from "./files";
import { choosesNothing, connectPrompt, fitPlan, hasChanges, isBigChange, pendingCounts, shortfall, type CardRoom, type PendingCounts, type SyncPlan } from "./plan";
import type { SyncPlayer, SyncRunRecord } from "./players";
import { runSync, type SyncProgress } from "./run";
import { untilStopped } from "./until_stopped";

export type SyncStatus = "idle" | "planning" | "running" | "stopping" | "done" | "error";
export interface CardStatus {
  name: string;
  state: "unknown" | "absent" | "locked" | "present";
  connected: boolean;
  detected: boolean;
  bytes: number | null;
  otherPlayer: string | null;
  account: string | null;
  cardId: string | null;
  syncedAt: string | null;
  trackIds: string[];
}
export interface LastResult extends SyncRunResult {
  playerId: string;
  playerName: string;
  trigger: "manual" | "auto";
}
export interface EjectState {
  phase: "waiting" | "safe";
  since: number;
}
export type CardQuestion =
  | { kind: "drive"; playerId: string; drives: CardDrive[] }
  | { kind: "folder"; playerId: string; folder: string };
export interface SyncSnapshot {
  status: SyncStatus;
  playerId: string | null;
  progress: SyncProgress | null;
  last: LastResult | null;
  error: { code: string; message: string } | null;
  unseen: null | "error" | "done";
  cards: Record<string, CardStatus>;
  prompt: { playerId: string; text: string } | null;
  elsewhere: boolean;
  eject: Record<string, EjectState>;
  /** The changes a sync would make; "failed" when they couldn't be counted and weren't before. */
  pending: Record<string, "checking" | "failed" | PendingCounts>;
  cardQuestion: CardQuestion | null;
  space: Record<string, CardRoom>;
}

const POLL_MS = 5000;
const PENDING_MAX_AGE_MS = 60_000;
const DRIVE_POLL_MS = 2000;
const SAFE_FOR_MS = 15_000;
const OUTBOX_MAX = 20;
const OUTBOX_KEY = "sonvella.sync.outbox";
/** A run record waiting to be sent, with the account (its id) whose run it was; none in older entries. */
interface OutboxEntry {
  playerId: string;
  run: SyncRunRecord;
  account?: string | null;
}
const EJECT_KEY = "sonvella.sync.eject";
const OWNER_KEY = "sonvella.sync.owner";
const RUN_LOCK = "sonvella-sync-run";
const CHANNEL = "sonvella-sync";
const ELSEWHERE = "A sync is running in another Sonvella tab. Wait for it to finish.";

const emptyCard = (name = ""): CardStatus => ({
  name,
  state: "unknown",
  connected: false,
  detected: false,
  bytes: null,
  otherPlayer: null,
  account: null,
  cardId: null,
  syncedAt: null,
  trackIds: [],
});

const initial = (): SyncSnapshot => ({
  status: "idle",
  playerId: null,
  progress: null,
  last: null,
  error: null,
  unseen: null,
  cards: {},
  prompt: null,
  elsewhere: false,
  eject: {},
  pending: {},
  cardQuestion: null,
  space: {},
});

type PendingAnswer = { counts: PendingCounts; plan: SyncPlan; manifest: SyncManifest | null } | null;
type WakeLock = { release(): Promise<void> };

/** The screen wake lock, or null where the browser refuses it. */
async function requestWakeLock(): Promise<WakeLock | null> {
  const wakeLock = (navigator as Navigator & { wakeLock?: { request(kind: string): Promise<WakeLock> } }).wakeLock;
  return (await wakeLock?.request("screen").catch(() => null)) ?? null;
}
// "unknown": the program couldn't be asked, so nothing is known of the card, least of all that it left.
type Observed = { kind: "absent" } | { kind: "locked" } | { kind: "unknown" } | { kind: "present"; mine: boolean; manifest: SyncManifest | null };

/** The eject hint of the notices and the status line. */
export const ejectHint = () => (isWindows() ? "Safely remove it before you unplug it." : `Eject it in ${fileManagerName()} before you unplug it.`);

export function toRunRecord(result: SyncRunResult, trigger: "manual" | "auto"): SyncRunRecord {
  return {
    startedAt: result.startedAt ?? result.at,
    endedAt: result.at,
    trigger,
    copied: result.copied,
    replaced: result.replaced,
    removed: result.removed,
    unchanged: result.unchanged,
    bytes: result.bytes,
    skipped: result.skipped,
    failed: result.failed,
    stopped: result.stopped,
    error: result.error,
    errorCode: result.errorCode ?? (result.error ? "other" : null),
    needed: result.needed,
  };
}

export class SyncController {
  private snapshot = initial();
  private listeners = new Set<() => void>();
  private players: SyncPlayer[] = [];
  private loaded = new Map<string, LoadedCard | null>();
  private observed = new Map<string, Observed>();
  private handled = new Set<string>();
  private pendingAt = new Map<string, number>();
  private refreshing = new Map<string, Promise<PendingAnswer>>();
  private plans = new Map<string, { plan: SyncPlan; at: number }>();
  private watching = false;
  private poll: ReturnType<typeof setInterval> | null = null;
  private drivePoll: ReturnType<typeof setInterval> | null = null;
  private askedFolder = new Set<string>();
  private stopper: AbortController | null = null;
  private holdingRunLock = false;
  private starting = false;
  private channel: BroadcastChannel | null = null;
  private client: QueryClient | null = null;
  /** Between a sign-out and the next sign-in: records wait in the outbox. */
  private signedOut = false;
  private unwatchPlans: (() => void) | null = null;
  private wakeLock: WakeLock | null = null;
  pageShown = false;

  constructor() {
    if (typeof BroadcastChannel !== "undefined") {
      this.channel = new BroadcastChannel(CHANNEL);
      this.channel.onmessage = (event) => this.onMessage(event.data);
    }
    // Kept by the program, not the tab: a card synced and not yet ejected is still to be ejected
    // after a reload, in another tab and after the program starts again.
    const waiting = storage.getJson<string[]>(EJECT_KEY);
    if (Array.isArray(waiting)) {
      const eject: Record<string, EjectState> = {};
      for (const id of waiting) if (typeof id === "string") eject[id] = { phase: "waiting", since: Date.now() };
      this.snapshot = { ...this.snapshot, eject };
    }
    void this.checkElsewhere();
    if (typeof window !== "undefined") {
      registerBusy(() => this.busy());
      window.addEventListener("beforeunload", (event) => {
        if (this.busy()) event.preventDefault();
      });
      // The browser lets go of a wake lock when the page is hidden; a sync still running takes it again.
      document.addEventListener("visibilitychange", () => void this.renewWakeLock());
    }
  }

  private async renewWakeLock() {
    if (document.visibilityState !== "visible" || this.snapshot.status !== "running") return;
    const renewed = await requestWakeLock();
    if (!renewed) return;
    if (this.snapshot.status !== "running") {
      await renewed.release().catch(() => {});
      return;
    }
    const old = this.wakeLock;
    this.wakeLock = renewed;
    await old?.release().catch(() => {});
  }

  /**
   * The cache the plans live in. A plan the page fetched again (after a change to the player) is
   * counted again at once, without another request, so what the page says the player gets and
   * what the sync would change never come from two different plans.
   */
  useQueryClient(client: QueryClient) {
    if (this.client === client) return;
    this.unwatchPlans?.();
    this.client = client;
    this.unwatchPlans = client.getQueryCache().subscribe((event) => {
      if (event.type !== "updated" || event.action.type !== "success") return;
      const [root, kind, id] = event.query.queryKey as unknown[];
      if (root !== "syncPlan" || kind !== "player" || typeof id !== "string") return;
      const player = this.players.find((candidate) => candidate.id === id);
      if (!player) return;
      this.plans.set(id, { plan: event.query.state.data as SyncPlan, at: event.query.state.dataUpdatedAt });
      if (this.snapshot.cards[id]?.detected && !this.refreshing.has(id)) void this.refreshPending(player);
    });
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  getSnapshot = () => this.snapshot;

  private set(change: Partial<SyncSnapshot>) {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of this.listeners) listener();
  }
  private setCard(playerId: string, change: Partial<CardStatus>) {
    this.set({ cards: { ...this.snapshot.cards, [playerId]: { ...(this.snapshot.cards[playerId] ?? emptyCard()), ...change } } });
  }
  private setEntry<K extends "pending" | "space" | "eject">(key: K, playerId: string, value: SyncSnapshot[K][string] | null) {
    const next = { ...this.snapshot[key] } as Record<string, unknown>;
    if (value === null) delete next[playerId];
    else next[playerId] = value;
    this.set({ [key]: next } as Partial<SyncSnapshot>);
    if (key === "eject") {
      const waiting = Object.entries(this.snapshot.eject)
        .filter(([, state]) => state.phase === "waiting")
        .map(([id]) => id);
      if (waiting.length) storage.setJson(EJECT_KEY, waiting);
      else storage.remove(EJECT_KEY);
    }
  }

  busy = () => ["planning", "running", "stopping"].includes(this.snapshot.status);
  hasCard = (playerId: string) => !!this.loaded.get(playerId);
  playerList = () => this.players;

  // ---- Players and cards ---------------------------------------------------------------------

  setPlayers(players: SyncPlayer[]) {
    const known = new Set(this.players.map((player) => player.id));
    this.players = players;
    for (const player of players) {
      if (known.has(player.id)) continue;
      this.loaded.set(player.id, null);
      loadCard(player.id)
        .then((card) => {
          if (!card) return;
          this.loaded.set(player.id, card);
          this.setCard(player.id, { name: card.name });
          void this.watch();
        })
        .catch(() => {});
    }
    const ids = new Set(players.map((player) => player.id));
    for (const id of [...this.loaded.keys()]) if (!ids.has(id)) this.drop(id);
    void this.flushOutbox();
    if (players.length && !this.poll) this.poll = setInterval(() => void this.pollOnce(), POLL_MS);
    if (!players.length && this.poll) {
      clearInterval(this.poll);
      this.poll = null;
    }
    void this.pollOnce();
  }

  private drop(id: string) {
    this.loaded.delete(id);
    this.observed.delete(id);
    this.handled.delete(id);
    const cards = { ...this.snapshot.cards };
    delete cards[id];
    this.set({ cards });
    this.setEntry("pending", id, null);
  }

  private async pollOnce() {
    await this.checkElsewhere();
    await this.watch();
    for (const player of this.players) {
      if (!this.snapshot.cards[player.id]?.detected || this.refreshing.has(player.id)) continue;
      // A count never made (its plan request failed) is tried again, as is one whose plan changed.
      const at = this.pendingAt.get(player.id);
      const planGone = this.planStale(player.id);
      if (at === undefined || planGone || Date.now() - at > PENDING_MAX_AGE_MS) void this.refreshPending(player, planGone);
    }
  }

  /** Whether the player's plan query is missing from the cache or was invalidated since it came. */
  private planStale(playerId: string): boolean {
    if (!this.client) return false;
    const state = this.client.getQueryState(playerPlanQuery(playerId).queryKey);
    return !state || state.isInvalidated;
  }

  /**
   * Whether another tab holds the run lock. The broadcast alone misses a sync that started before
   * this tab opened, and a tab closed mid-sync never says it finished, which would keep Sync
   * disabled here for good.
   */
  private async checkElsewhere() {
    const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
    if (!locks?.query) return;
    // The lock seen held may be ours when we held it as the question went out: a sync that ended
    // while the answer came must not make this tab's own lock look like another tab's.
    const holdingWhenAsked = this.holdingRunLock;
    try {
      const { held = [] } = await locks.query();
      const elsewhere = !holdingWhenAsked && !this.holdingRunLock && held.some((lock) => lock.name === RUN_LOCK);
      if (elsewhere !== this.snapshot.elsewhere) this.set({ elsewhere });
    } catch {
      // Without an answer the broadcast still keeps it up to date.
    }
  }

  private async observe(player: SyncPlayer): Promise<Observed> {
    const card = this.loaded.get(player.id);
    if (!card) return { kind: "absent" };
    try {
      await card.handle.list();
    } catch (error) {
      return programAway(error) ? { kind: "unknown" } : { kind: "absent" };
    }
    let manifest: SyncManifest | null = null;
    try {
      const text = await new CardFolder(card.handle).readText(MANIFEST_PATH);
      manifest = text === null ? null : readManifest(text);
    } catch (error) {
      if (programAway(error)) return { kind: "unknown" };
      manifest = null;
    }
    return { kind: "present", mine: !!manifest?.cardId && manifest.cardId === player.cardId, manifest };
  }

  /** One watcher round; never two at once. */
  async watch() {
    if (this.watching) return;
    this.watching = true;
    try {
      for (const player of [...this.players]) {
        if (!this.loaded.get(player.id)) continue;
        const state = await this.observe(player);
        const before = this.observed.get(player.id);
        const changed =
          !before || before.kind !== state.kind || (state.kind === "present" && before.kind === "present" && (before.mine !== state.mine || before.manifest?.updatedAt !== state.manifest?.updatedAt));
        this.observed.set(player.id, state);
        if (changed) this.cardChanged(player, state);
        // Neither a card gone nor a new connection: the same card may answer when the program does.
        if (state.kind === "unknown") continue;
        const mine = state.kind === "present" && state.mine;
        // The card of the player being synced turns "mine" only once the run has saved its first
        // manifest: it was handled by that sync, and a plug-in it never saw must not be asked about.
        const syncingIt = this.busy() && this.snapshot.playerId === player.id;
        if (!mine && !syncingIt) this.handled.delete(player.id);
        else if (!this.handled.has(player.id) && !this.busy() && !this.snapshot.elsewhere) {
          this.handled.add(player.id);
          void this.connected(player);
        }
      }
    } finally {
      this.watching = false;
    }
  }

  private cardChanged(player: SyncPlayer, state: Observed) {
    const eject = this.snapshot.eject[player.id];
    if (eject?.phase === "waiting" && state.kind === "absent") this.markSafe(player.id);
    const manifest = state.kind === "present" ? state.manifest : null;
    const claimedBy = manifest?.cardId ? this.players.find((other) => other.cardId === manifest.cardId) : undefined;
    const connected = state.kind === "present" && state.mine;
    const otherPlayer = state.kind === "present" && !state.mine && claimedBy && claimedBy.id !== player.id ? claimedBy.name : null;
    const detected = state.kind === "present" && (state.mine || !claimedBy);
    this.setCard(player.id, {
      state: state.kind,
      connected,
      detected,
      bytes: manifest ? recordedBytes(manifest) : null,
      otherPlayer,
      account: manifest?.account ?? null,
      cardId: manifest?.cardId ?? null,
      syncedAt: manifest && manifest.updatedAt !== new Date(0).toISOString() ? manifest.updatedAt : null,
      trackIds: manifest ? Object.keys(manifest.tracks) : [],
    });
    if (!connected && this.snapshot.prompt?.playerId === player.id) this.set({ prompt: null });
    if (!detected) {
      this.setEntry("pending", player.id, null);
      this.setEntry("space", player.id, null);
      this.pendingAt.delete(player.id);
    } else void this.refreshPending(player);
  }

  private async fetchPlan(player: SyncPlayer, fresh = false): Promise<SyncPlan> {
    const cached = this.plans.get(player.id);
    if (!fresh && cached && Date.now() - cached.at < PENDING_MAX_AGE_MS) return cached.plan;
    const plan = (this.client
      ? await this.client.fetchQuery({ ...playerPlanQuery(player.id), staleTime: fresh ? 0 : PENDING_MAX_AGE_MS })
      : await api.playerPlan(player.id)) as SyncPlan;
    this.plans.set(player.id, { plan, at: Date.now() });
    return plan;
  }

  /**
   * Recounts what a sync would change; answers the counts of the plan as it came. One recount runs
   * at a time per player: a call meanwhile shares the running one, or, asking for a fresh plan,
   * follows it, so the connection of a card never loses its counts to the recount its own change
   * started a moment before.
   */
  refreshPending(player: SyncPlayer, fresh = false): Promise<PendingAnswer> {
    const running = this.refreshing.get(player.id);
    if (running && !fresh) return running;
    const next = (running ?? Promise.resolve(null)).then(() => this.recount(player, fresh));
    this.refreshing.set(player.id, next);
    void next.finally(() => {
      if (this.refreshing.get(player.id) === next) this.refreshing.delete(player.id);
    });
    return next;
  }

  private async recount(player: SyncPlayer, fresh: boolean): Promise<PendingAnswer> {
    const status = this.snapshot.cards[player.id];
    if (!status?.detected) return null;
    try {
      if (!this.snapshot.pending[player.id]) this.setEntry("pending", player.id, "checking");
      const plan = await this.fetchPlan(player, fresh);
      const state = this.observed.get(player.id);
      const manifest = state?.kind === "present" ? state.manifest : null;
      if (!this.snapshot.cards[player.id]?.detected) return null;
      if (manifest?.account && manifest.account !== plan.account) {
        this.setEntry("pending", player.id, null);
        this.setCard(player.id, { detected: false });
        return null;
      }
      const fitted = await this.fit(player, plan, manifest);
      // A plan that chooses nothing changes nothing, but the sidebar says so as the page does,
      // rather than calling a card never synced "Up to date".
      const counts = pendingCounts(manifest, planWithFoundSongs(manifest, fitted));
      this.setEntry("pending", player.id, choosesNothing(plan) ? { ...counts, nothingChosen: true } : counts);
      this.pendingAt.set(player.id, Date.now());
      return { counts: pendingCounts(manifest, planWithFoundSongs(manifest, plan)), plan, manifest };
    } catch {
      // A count made before stays; without one, the sidebar says the count failed instead of
      // checking for ever. The next watcher round tries again.
      if (this.snapshot.pending[player.id] === "checking") this.setEntry("pending", player.id, "failed");
      return null;
    }
  }

  private async fit(player: SyncPlayer, plan: SyncPlan, manifest: SyncManifest | null): Promise<SyncPlan> {
    const card = this.loaded.get(player.id);
    if (!card) {
      this.setEntry("space", player.id, null);
      return plan;
    }
    let space;
    try {
      space = await card.handle.space();
    } catch {
      this.setEntry("space", player.id, null);
      return plan;
    }
    const fitted = fitPlan(plan, manifest, space);
    const room: CardRoom = {
      total: space.total,
      free: space.free,
      ours: recordedBytes(manifest),
      short: shortfall(manifest, fitted.plan, space),
      fill: plan.fill
        ? { tracks: fitted.plan.tracks.length, bytes: fitted.plan.totals.bytes, leftOut: fitted.leftOut.tracks, leftOutBytes: fitted.leftOut.bytes }
        : null,
    };
    this.setEntry("space", player.id, room);
    return fitted.plan;
  }

  private async connected(player: SyncPlayer) {
    if (player.autoSync === "off") return;
    const answer = await this.refreshPending(player, true);
    if (!answer || !hasChanges(answer.counts) || this.busy()) return;
    // What the last run left alone for a file of the user's in the way, it would leave alone again:
    // no reason to ask, or to sync by itself, at every plug-in until that file goes.
    const leftAlone = await this.stillInTheWay(player, answer.manifest);
    const counts = leftAlone.size ? pendingCounts(answer.manifest, planWithFoundSongs(answer.manifest, answer.plan), leftAlone) : answer.counts;
    if (!hasChanges(counts) || this.busy()) return;
    if (player.autoSync === "auto" && !isBigChange(counts)) void this.start(player, "auto", answer.plan);
    else this.set({ prompt: { playerId: player.id, text: connectPrompt(player.name, counts) } });
  }

  /** The folded paths the last run left out because something was in the way, where something still is. */
  private async stillInTheWay(player: SyncPlayer, manifest: SyncManifest | null): Promise<Set<string>> {
    const paths = (manifest?.lastSync?.skipped ?? []).filter((problem) => problem.reason === "in_way").map((problem) => problem.path);
    const card = this.loaded.get(player.id);
    if (paths.length === 0 || !card) return new Set();
    try {
      const sizes = await new CardFolder(card.handle).sizes(paths);
      return new Set(paths.filter((_, index) => sizes[index] !== null).map(foldPath));
    } catch {
      return new Set();
    }
  }

  // ---- Choosing a card -----------------------------------------------------------------------

  async chooseCard(player: SyncPlayer, checkBusy = true): Promise<boolean> {
    if (checkBusy && this.busy()) return false;
    const drives = await listDrives();
    if (drives.length) {
      this.openDriveQuestion(player.id, drives);
      return false;
    }
    return this.pickFolder(player);
  }

  private openDriveQuestion(playerId: string, drives: CardDrive[]) {
    this.set({ cardQuestion: { kind: "drive", playerId, drives } });
    if (this.drivePoll) clearInterval(this.drivePoll);
    this.drivePoll = setInterval(async () => {
      const question = this.snapshot.cardQuestion;
      if (question?.kind !== "drive") {
        clearInterval(this.drivePoll!);
        this.drivePoll = null;
        return;
      }
      const next = await listDrives();
      // The answer may come after the question was answered or closed (a drive picked while the
      // list was on its way): it then changes nothing, rather than open the question again.
      if (this.snapshot.cardQuestion !== question) return;
      const differs =
        next.length !== question.drives.length || next.some((drive, i) => drive.path !== question.drives[i]?.path || drive.free !== question.drives[i]?.free);
      if (next.length && differs) this.set({ cardQuestion: { ...question, drives: next } });
    }, DRIVE_POLL_MS);
  }

  private closeQuestion() {
    this.set({ cardQuestion: null });
    if (this.drivePoll) {
      clearInterval(this.drivePoll);
      this.drivePoll = null;
    }
  }

  private failChoice(player: SyncPlayer, failure: unknown) {
    const message = failure instanceof Error || failure instanceof DOMException ? failure.message : String(failure);
    this.fail(player, "manual", "other", message);
  }

  async pickFolder(player: SyncPlayer): Promise<boolean> {
    this.closeQuestion();
    try {
      const card = await pickCardFolder(player.id);
      return card ? this.adopt(player, card) : false;
    } catch (failure) {
      this.failChoice(player, failure);
      return false;
    }
  }

  async useDrive(player: SyncPlayer, path: string): Promise<boolean> {
    this.closeQuestion();
    try {
      return await this.adopt(player, await useDriveCommand(player.id, path));
    } catch (failure) {
      this.failChoice(player, failure);
      return false;
    }
  }

  async useWholeCard(player: SyncPlayer): Promise<boolean> {
    this.closeQuestion();
    try {
      const card = await useWholeCardCommand(player.id);
      return card ? this.adopt(player, card, true) : false;
    } catch (failure) {
      this.failChoice(player, failure);
      return false;
    }
  }

  async useThisFolder(player: SyncPlayer): Promise<boolean> {
    this.closeQuestion();
    try {
      const updated = (await api.updatePlayer(player.id, { options: { musicFolder: "" } })) as SyncPlayer;
      this.invalidate(player.id, true);
      const card = await loadCard(player.id);
      return card ? this.adopt({ ...player, ...updated }, card, true) : false;
    } catch (failure) {
      this.failChoice(player, failure);
      return false;
    }
  }

  dismissCardQuestion() {
    const question = this.snapshot.cardQuestion;
    this.closeQuestion();
    if (question?.kind === "folder") void this.forgetCard(question.playerId);
  }

  private async adopt(player: SyncPlayer, card: LoadedCard, asked = false): Promise<boolean> {
    const enclosing = await enclosingCard(player.id);
    if (enclosing) {
      await this.forgetCard(player.id);
      this.fail(player, "manual", "wrong_folder", syncMessage("wrong_folder", { folder: enclosing }));
      return false;
    }
    if (!asked && !this.askedFolder.has(player.id) && player.options.musicFolder !== "" && (await isInnerFolder(card.handle))) {
      this.askedFolder.add(player.id);
      this.set({ cardQuestion: { kind: "folder", playerId: player.id, folder: card.name } });
      return false;
    }
    if (player.options.musicFolder === "Music") {
      const marked = await readPlayerMarker(new CardFolder(card.handle));
      if (marked && marked !== "Music" && isValidMusicFolder(marked)) {
        await api.updatePlayer(player.id, { options: { musicFolder: marked } }).catch(() => null);
        this.invalidate(player.id, true);
      }
    }
    this.loaded.set(player.id, card);
    this.observed.delete(player.id);
    this.setCard(player.id, { name: card.name, state: "unknown" });
    if (this.snapshot.playerId === player.id && this.snapshot.error) this.set({ error: null, status: "idle" });
    this.handled.add(player.id);
    await this.watch();
    if (!this.poll) this.poll = setInterval(() => void this.pollOnce(), POLL_MS);
    return true;
  }

  async forgetCard(playerId: string) {
    await forgetStoredCard(playerId);
    this.loaded.set(playerId, null);
    this.observed.delete(playerId);
    this.setCard(playerId, emptyCard());
    this.setEntry("pending", playerId, null);
    this.setEntry("space", playerId, null);
  }

  // ---- Running -------------------------------------------------------------------------------

  async start(player: SyncPlayer, trigger: "manual" | "auto", plan?: SyncPlan, options: { allowRemovals?: boolean } = {}) {
    // A second press while the first waits for the run lock is the same sync, not another one.
    if (this.busy() || this.starting) return;
    if (this.snapshot.elsewhere) return this.fail(player, trigger, "other", ELSEWHERE);
    const locks = typeof navigator !== "undefined" ? navigator.locks : undefined;
    if (!locks) return this.run(player, trigger, plan, options);
    this.starting = true;
    // Ours until the lock is let go, not only until the run ends: a look at the held locks in
    // between would take this tab's own lock for another tab's sync.
    try {
      await locks.request(RUN_LOCK, { ifAvailable: true }, async (lock) => {
        this.starting = false;
        if (!lock) return this.fail(player, trigger, "other", ELSEWHERE);
        this.holdingRunLock = true;
        try {
          await this.run(player, trigger, plan, options);
        } finally {
          this.holdingRunLock = false;
        }
      });
    } finally {
      this.starting = false;
    }
  }

  stop() {
    if (this.snapshot.status !== "running" && this.snapshot.status !== "planning") return;
    this.stopper?.abort();
    if (this.snapshot.status === "running") this.set({ status: "stopping" });
  }

  private async run(player: SyncPlayer, trigger: "manual" | "auto", given: SyncPlan | undefined, options: { allowRemovals?: boolean }) {
    const startedAt = new Date().toISOString();
    this.setEntry("eject", player.id, null);
    this.set({ status: "planning", playerId: player.id, error: null, progress: null, prompt: null });
    this.channel?.postMessage({ type: "running", playerId: player.id });
    this.handled.add(player.id);
    const stopper = (this.stopper = new AbortController());
    // The run's record is the account's that started it, whoever is signed in when it ends.
    const account = storage.get(OWNER_KEY);
    try {
      // The stored card may not have been asked for yet right after the page opened.
      if (!this.loaded.get(player.id)) this.loaded.set(player.id, await loadCard(player.id).catch(() => null));
      if (!this.loaded.get(player.id)) {
        if (trigger === "auto" || !(await this.chooseCard(player, false))) {
          if (this.snapshot.status === "planning") this.set({ status: "idle" });
          return;
        }
      }
      const card = this.loaded.get(player.id)!;
      let plan: SyncPlan;
      try {
        // A Stop while the service works out the plan ends the sync then, not when the plan comes.
        plan = given ?? (await untilStopped(this.fetchPlan(player, true), stopper.signal));
      } catch (error) {
        if (!stopper.signal.aborted) throw error;
        this.set({ status: "idle" });
        return;
      }
      if (plan.fill) {
        const state = this.observed.get(player.id);
        plan = await this.fit(player, plan, state?.kind === "present" ? state.manifest : null);
      }
      if (stopper.signal.aborted) {
        this.set({ status: "idle" });
        return;
      }
      this.set({ status: "running" });
      this.wakeLock = await requestWakeLock();
      let frame = 0;
      let latest: SyncProgress | null = null;
      const others: Record<string, string> = {};
      for (const other of this.players) if (other.id !== player.id) others[other.cardId] = other.name;
      let result: SyncRunResult;
      try {
        result = await runSync({
          root: card.handle as CardDirHandle,
          plan,
          signal: stopper.signal,
          onProgress: (progress) => {
            latest = progress;
            if (frame) return;
            const draw = () => {
              frame = 0;
              if (this.busy()) this.set({ progress: latest });
            };
            frame = typeof requestAnimationFrame !== "undefined" ? requestAnimationFrame(draw) : (setTimeout(draw, 16) as unknown as number);
          },
          card: { id: player.cardId, name: player.name, others },
          allowRemovals: trigger === "manual" && options.allowRemovals === true,
          fetch: makeStreamFetch(),
        });
      } catch (error) {
        if (error instanceof SyncError) {
          const failed: SyncRunResult = {
            startedAt,
            at: new Date().toISOString(),
            copied: 0,
            replaced: 0,
            removed: 0,
            unchanged: 0,
            bytes: 0,
            skipped: [],
            failed: [],
            stopped: true,
            error: error.message,
            errorCode: error.code,
            needed: error.detail.needed ?? null,
          };
          this.fail(player, trigger, error.code, error.message);
          this.set({ last: { ...failed, playerId: player.id, playerName: player.name, trigger } });
          void this.record(player.id, toRunRecord(failed, trigger), account);
          return;
        }
        throw error;
      }
      result = { ...result, startedAt };
      const code = result.error ? result.errorCode ?? "other" : null;
      this.set({
        status: result.error ? "error" : "done",
        last: { ...result, playerId: player.id, playerName: player.name, trigger },
        error: result.error ? { code: code!, message: result.error } : null,
        progress: null,
        unseen: this.pageShown ? this.snapshot.unseen : result.error ? "error" : "done",
      });
      if (!result.error && !result.stopped) this.setEntry("eject", player.id, { phase: "waiting", since: Date.now() });
      void this.record(player.id, toRunRecord(result, trigger), account);
      if (!this.pageShown || trigger === "auto") {
        const left = result.failed.length + result.skipped.length;
        if (result.error) toast(`Sync to ${player.name} stopped. ${result.error}`, "error");
        else if (result.stopped) toast(`Sync to ${player.name} stopped.`);
        else
          toast(
            `Synced to ${player.name}${left ? `, ${left === 1 ? "1 file" : `${left} files`} left out` : ""}. ${ejectHint()}`,
            result.failed.length ? "error" : "info",
          );
      }
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) this.fail(player, trigger, "signed_out", syncMessage("signed_out"));
      else if (error instanceof ApiError && error.status === 404)
        this.fail(player, trigger, "other", "This player or something on it is no longer in your library. Reload the page and try again.");
      else this.fail(player, trigger, "other", error instanceof Error || error instanceof DOMException ? error.message : String(error));
    } finally {
      const wakeLock = this.wakeLock;
      this.wakeLock = null;
      await wakeLock?.release().catch(() => {});
      this.stopper = null;
      this.channel?.postMessage({ type: "finished", playerId: player.id });
      this.invalidate(player.id, true);
      this.plans.delete(player.id);
      this.observed.delete(player.id);
      await this.watch();
      void this.refreshPending(player, true);
    }
  }

  private fail(player: SyncPlayer, trigger: "manual" | "auto", code: string, message: string) {
    this.set({
      status: "error",
      playerId: player.id,
      error: { code, message },
      last: this.snapshot.last?.playerId === player.id ? null : this.snapshot.last,
      progress: null,
      unseen: this.pageShown ? this.snapshot.unseen : "error",
    });
    if (!this.pageShown || trigger === "auto") toast(`${player.name}: ${message}`, "error");
  }

  private invalidate(playerId: string, runs = false) {
    if (!this.client) return;
    void this.client.invalidateQueries({ queryKey: ["syncPlayers"] });
    void this.client.invalidateQueries({ queryKey: ["syncPlan", "player", playerId] });
    if (runs) void this.client.invalidateQueries({ queryKey: ["syncRuns", playerId] });
  }

  /**
   * Sends a run's record to the service for `account`; while another account (or none) is signed
   * in, or when the service can't take it, it waits in the outbox for that account's next players.
   */
  private async record(playerId: string, run: SyncRunRecord, account: string | null = storage.get(OWNER_KEY)) {
    if (this.signedOut || account !== storage.get(OWNER_KEY)) return this.keepInOutbox({ playerId, run, account });
    try {
      await api.recordRun(playerId, run as unknown as Record<string, unknown>);
      this.invalidate(playerId, true);
    } catch (error) {
      if (error instanceof ApiError && error.status === 404) return;
      this.keepInOutbox({ playerId, run, account });
    }
  }

  private keepInOutbox(entry: OutboxEntry) {
    const outbox = storage.getJson<OutboxEntry[]>(OUTBOX_KEY);
    storage.setJson(OUTBOX_KEY, [...(Array.isArray(outbox) ? outbox : []), entry].slice(-OUTBOX_MAX));
  }

  /** Sends the signed-in account's waiting records (of its players; others of its are dropped); other accounts' stay. */
  private async flushOutbox() {
    if (this.signedOut) return;
    const outbox = storage.getJson<OutboxEntry[]>(OUTBOX_KEY);
    if (!Array.isArray(outbox) || outbox.length === 0) return;
    const owner = storage.get(OWNER_KEY);
    // A record kept before records named their account is the account's that finds its player.
    const mine = (entry: OutboxEntry) => (entry.account ?? owner) === owner;
    const others = outbox.filter((entry) => !mine(entry));
    if (others.length) storage.setJson(OUTBOX_KEY, others);
    else storage.remove(OUTBOX_KEY);
    const ids = new Set(this.players.map((player) => player.id));
    for (const entry of outbox) if (mine(entry) && ids.has(entry.playerId)) await this.record(entry.playerId, entry.run, owner);
  }

  /** At a sign-out: a running sync stops (the card left whole), and no record goes out until an account is back. */
  stopForSignOut() {
    this.signedOut = true;
    this.stop();
  }

  /** An account is signed in (again): its records may go out. */
  signedIn() {
    if (!this.signedOut) return;
    this.signedOut = false;
    void this.flushOutbox();
  }

  private onMessage(message: unknown) {
    if (!message || typeof message !== "object") return;
    const { type, playerId } = message as { type?: string; playerId?: string };
    if (type === "running") {
      this.set({ elsewhere: true, prompt: this.snapshot.prompt?.playerId === playerId ? null : this.snapshot.prompt });
      if (playerId) this.handled.add(playerId);
    } else if (type === "finished") {
      this.set({ elsewhere: false });
      if (playerId) {
        this.invalidate(playerId, true);
        this.observed.delete(playerId);
        void this.watch();
      }
    }
  }

  // ---- Prompt, eject and results -------------------------------------------------------------

  acceptPrompt() {
    const prompt = this.snapshot.prompt;
    this.set({ prompt: null });
    const player = this.players.find((candidate) => candidate.id === prompt?.playerId);
    if (player) void this.start(player, "manual");
  }
  dismissPrompt() {
    this.set({ prompt: null });
  }
  private markSafe(playerId: string) {
    this.setEntry("eject", playerId, { phase: "safe", since: Date.now() });
    setTimeout(() => {
      const state = this.snapshot.eject[playerId];
      if (state?.phase === "safe" && Date.now() - state.since >= SAFE_FOR_MS) this.setEntry("eject", playerId, null);
    }, SAFE_FOR_MS + 50);
  }
  confirmEject(playerId: string) {
    this.markSafe(playerId);
  }
  dismissEject(playerId: string) {
    this.setEntry("eject", playerId, null);
  }
  markSeen() {
    if (this.snapshot.unseen) this.set({ unseen: null });
  }
  clearLast() {
    this.set({ last: null, error: null, status: this.busy() ? this.snapshot.status : "idle" });
  }

  reset() {
    if (this.poll) clearInterval(this.poll);
    this.poll = null;
    this.players = [];
    this.loaded.clear();
    this.observed.clear();
    this.handled.clear();
    this.plans.clear();
    this.pendingAt.clear();
    this.snapshot = initial();
    for (const listener of this.listeners) listener();
  }
}

let controller: SyncController | null = null;
export function syncController(): SyncController {
  if (!controller) {
    const created = (controller = new SyncController());
    onSignOutStop(() => created.stopForSignOut());
  }
  return controller;
}

/** A new account on this profile: the older keys go, every card is forgotten and the controller empties. */
export async function switchSyncOwner(accountId: string) {
  const owner = storage.get(OWNER_KEY);
  if (owner && owner !== accountId) {
    // The run records waiting in the outbox stay: each waits for its own account.
    for (const key of ["sonvella.sync.last", "sonvella.sync.choice", "sonvella.sync.choice.dismissed"]) storage.remove(key);
    await forgetAllCards();
    syncController().reset();
  }
  storage.set(OWNER_KEY, accountId);
  syncController().signedIn();
}
