// The page's one audio player: plays the queue through two audio elements (the spare loads the
// next track in the last 30 s, for gapless hand-over), chooses and falls back between streams,
// reports plays, tops the queue up with similar music, keeps the queue in local storage and drives
// the system's media controls. Every browser facility it touches is injected, so tests run it in Node.
import {
  currentItem,
  emptyQueue,
  nextItem,
  QUEUE_KEY,
  queueReducer,
  radioSeed,
  readSavedQueue,
  savedQueue,
  type PlayerTrack,
  type Queue,
  type QueueAction,
  type QueueItem,
  type QueueSource,
} from "./queue";
import { firstStreamKind, isLocalFile, nextStreamKind, streamKindOf, type CanPlay, type StreamKind } from "./streams";
import type { StreamProbe } from "../api/media";
import type { KeyValueStore } from "../services/storage";

export type PlayerStatus = "idle" | "loading" | "playing" | "paused";
export type Quality = "original" | "data-saver";

export interface PlayerState {
  queue: Queue;
  status: PlayerStatus;
  error: string | null;
  time: number;
  duration: number;
  volume: number;
  muted: boolean;
  quality: Quality;
  streamAs: StreamKind;
  airplay: { available: boolean; on: boolean };
  keepPlaying: boolean;
  /** The queue ran out: its last item ended, or failed with nothing after it. */
  ended: boolean;
}

/** What the player uses of an audio element. */
export interface AudioLike extends EventTarget {
  src: string;
  preload: string;
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly seekable: { length: number; end(index: number): number };
  volume: number;
  muted: boolean;
  crossOrigin?: string | null;
  hidden?: boolean;
  load(): void;
  play(): Promise<void>;
  pause(): void;
  canPlayType(type: string): string;
  setAttribute(name: string, value: string): void;
  getAttribute(name: string): string | null;
  removeAttribute(name: string): void;
  hasAttribute(name: string): boolean;
}

/** The equaliser's audio graph as the player sees it (eq/eq_output.ts). */
export interface EqHook {
  active(): boolean;
  routed(): boolean;
  route(elements: AudioLike[]): Promise<unknown>;
  resume(): void;
  setVolume(value: number): void;
  subscribe(listener: () => void): () => void;
}

export interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface PlayerDeps {
  createAudio(): AudioLike;
  mount?(element: AudioLike): void;
  local: KeyValueStore;
  session: KeyValueStore;
  streamUrl(id: string, kind: StreamKind): string;
  report(trackId: string, stage: "now" | "play" | "listen" | "both"): Promise<unknown>;
  radio(kind: string, id: string, exclude: string[]): Promise<{ tracks?: unknown } | null | undefined>;
  probe(url: string): Promise<StreamProbe>;
  toast(text: string, tone: "info" | "error"): void;
  timers?: Timers;
  now?: () => number;
  mediaSession?: MediaSession | null;
  artBase?: string;
  eq?: EqHook | null;
  hadGesture?: () => boolean;
  /** Registers what runs as the page goes away: its pagehide, and the program's window closing. */
  onPageHide?: (run: () => void) => void;
  onBeforeReload?: (run: () => void) => void;
}

export const FAILURES_TO_STOP = 3;
export const PRELOAD_LEFT_S = 30;
export const RESTART_AFTER_S = 3;
export const SKIP_AFTER_MS = 1500;
export const BUSY_RETRY_MS = [1500, 3000];
export const SAVE_DELAY_MS = 500;
export const SAVE_EVERY_MS = 5000;
export const RESUME_WITHIN_MS = 60_000;
export const TOP_UP_EXCLUDE = 300;
// The origin's request line is limited; 300 local ids (28 characters each, encoded) would pass it
// and the top-up would fail unseen. The newest ids are the ones worth excluding.
export const TOP_UP_EXCLUDE_CHARS = 6000;
export const SEEK_STEP_S = 10;
// Chromium can't seek into the very end of some FLAC files (the last tenth of a second fails as a
// stream it can't decode): a seek this close to the end ends the track as its end would.
export const NEAR_END_S = 0.5;
// A saved position this close to the end of the last track counts as the queue having ended (the
// record's whole seconds and the file's own length differ by a fraction).
export const ENDED_WITHIN_S = 1;
export const RESUME_KEY = "sonvella.player.resumeAfterUpdate";
// The window's web view lets go of a paused or ended element's stream after a few minutes idle, and
// the element then never fetches it again: Play shows Pause with the time standing still, and seeks
// go nowhere. An element idle this long is loaded afresh at its position before it plays or seeks.
export const IDLE_RELOAD_MS = 60_000;

export const playThreshold = (d: number) => (d > 0 && Number.isFinite(d) ? Math.min(30, d / 2) : 30);
export const listenThreshold = (d: number) => (d > 0 && Number.isFinite(d) ? Math.min(240, d / 2) : 240);

interface ReportState {
  key: string | null;
  started: boolean;
  play: boolean;
  listen: boolean;
}

/** The report due at position p of a track of known duration d, or null. */
export function reportStage(reported: ReportState, p: number, d: number): "play" | "listen" | "both" | null {
  if (reported.listen) return null;
  if (reported.play) return p >= listenThreshold(d) ? "listen" : null;
  if (p >= playThreshold(d)) return p >= listenThreshold(d) ? "both" : "play";
  return null;
}

/** The exclude list of a top-up: the last 300 items' ids, newest kept within the address budget. */
export function topUpExclude(items: QueueItem[]): string[] {
  const ids = items.slice(-TOP_UP_EXCLUDE).map((item) => item.track.id);
  const kept: string[] = [];
  let length = 0;
  for (let i = ids.length - 1; i >= 0; i--) {
    const cost = encodeURIComponent(ids[i]).length + 3; // the encoded comma
    if (length + cost > TOP_UP_EXCLUDE_CHARS) break;
    length += cost;
    kept.unshift(ids[i]);
  }
  return kept;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const isPreview = (track: PlayerTrack | undefined) => !!track?.preview;

export class Player {
  private readonly deps: PlayerDeps;
  private readonly timers: Timers;
  private readonly now: () => number;
  private readonly elements: [AudioLike, AudioLike];
  private active = 0;
  private state: PlayerState;
  private readonly listeners = new Set<() => void>();
  private loadedKey: string | null = null;
  private preloadedKey: string | null = null;
  private wantPlay = false;
  private restoreTime: number | null = null;
  // When the active element last stopped (paused, ended, loaded without playing); null while playing.
  private idleSince: number | null = null;
  private readonly fallbacks = new Map<string, StreamKind>();
  private busyRetries = { key: null as string | null, count: 0 };
  private failedInARow = 0;
  private reported: ReportState = { key: null, started: false, play: false, listen: false };
  private toppingUp: string | null = null;
  private owner: string | null = null;
  private resumeAfterReload = false;
  private lastSave = 0;
  private saveTimer: unknown = null;
  private readonly canPlay: CanPlay;
  // The source that played, and the queue item whose source was loaded again after it failed
  // while playing: a failure after a track played is no sign that its stream can't be decoded.
  private playedSource: string | null = null;
  private reloadedAfterPlaying: string | null = null;

  constructor(deps: PlayerDeps) {
    this.deps = deps;
    this.timers = deps.timers ?? {
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    this.now = deps.now ?? Date.now;
    const volumeText = deps.local.get("sonvella.volume");
    const volumeNumber = volumeText === null ? 1 : Number(volumeText);
    this.state = {
      queue: emptyQueue,
      status: "idle",
      error: null,
      time: 0,
      duration: 0,
      volume: Number.isFinite(volumeNumber) ? clamp(volumeNumber, 0, 1) : 1,
      muted: false,
      quality: deps.local.get("sonvella.quality") === "data-saver" ? "data-saver" : "original",
      streamAs: "original",
      airplay: { available: false, on: false },
      keepPlaying: deps.local.get("sonvella.keepPlaying") !== "off",
      ended: false,
    };
    this.elements = [this.makeElement(0), this.makeElement(1)];
    this.canPlay = (mime) => {
      try {
        return this.elements[0].canPlayType(mime) !== "";
      } catch {
        return false;
      }
    };
    this.restore();
    this.setUpMediaSession();
    deps.onPageHide?.(() => this.saveNow());
    deps.onBeforeReload?.(() => this.noteResume());
    deps.eq?.subscribe(() => this.syncEq(false));
  }

  // ---- State ----

  get(): PlayerState {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<PlayerState>) {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private dispatch(action: QueueAction): boolean {
    const queue = queueReducer(this.state.queue, action);
    if (queue === this.state.queue) return false;
    this.set({ queue });
    // The preload stays only while it is still the next item, or the item about to be loaded.
    const keep = nextItem(queue)?.key === this.preloadedKey || currentItem(queue)?.key === this.preloadedKey;
    if (this.preloadedKey && !keep) this.dropPreload();
    this.scheduleSave();
    return true;
  }

  /** The elements, for the equaliser's graph and for tests. */
  audioElements(): readonly AudioLike[] {
    return this.elements;
  }

  private get activeElement(): AudioLike {
    return this.elements[this.active];
  }
  private get spareElement(): AudioLike {
    return this.elements[1 - this.active];
  }

  private makeElement(index: number): AudioLike {
    const element = this.deps.createAudio();
    element.preload = "auto";
    element.hidden = true;
    element.setAttribute("data-player", String(index));
    element.setAttribute("x-webkit-airplay", "allow");
    element.volume = this.state.volume;
    this.deps.mount?.(element);
    const own = (handler: () => void) => () => {
      if (this.elements[this.active] === element) handler();
    };
    element.addEventListener("playing", own(() => this.playingStep()));
    element.addEventListener(
      "pause",
      own(() => {
        this.idleSince ??= this.now();
        if (!element.ended) this.set({ status: "paused" });
      }),
    );
    element.addEventListener(
      "waiting",
      own(() => {
        if (!element.paused) this.set({ status: "loading" });
      }),
    );
    element.addEventListener("timeupdate", own(() => this.timeStep()));
    element.addEventListener(
      "durationchange",
      own(() => {
        if (Number.isFinite(element.duration) && element.duration > 0) {
          this.set({ duration: element.duration });
          this.updatePositionState();
        }
      }),
    );
    element.addEventListener(
      "loadedmetadata",
      own(() => {
        if (this.restoreTime !== null) {
          const d = element.duration;
          element.currentTime = Number.isFinite(d) ? Math.min(this.restoreTime, d) : this.restoreTime;
          this.restoreTime = null;
        }
      }),
    );
    element.addEventListener("ended", own(() => this.endStep()));
    // Wireless playback targets, where the web view offers them (these events are its own).
    element.addEventListener("webkitplaybacktargetavailabilitychanged", (event) => {
      const available = (event as Event & { availability?: string }).availability === "available";
      if (available !== this.state.airplay.available) this.set({ airplay: { ...this.state.airplay, available } });
    });
    element.addEventListener(
      "webkitcurrentplaybacktargetiswirelesschanged",
      own(() => {
        const on = !!(element as AudioLike & { webkitCurrentPlaybackTargetIsWireless?: boolean }).webkitCurrentPlaybackTargetIsWireless;
        this.set({ airplay: { ...this.state.airplay, on } });
        // A wireless target plays one stream; a loaded spare would only be thrown away.
        if (on) this.dropPreload();
      }),
    );
    element.addEventListener("error", () => {
      if (this.elements[this.active] === element) void this.failureStep(element);
      else this.preloadedKey = null;
    });
    return element;
  }

  // ---- Operations ----

  playTracks(tracks: PlayerTrack[], start = 0, source: QueueSource | null = null, time = 0): void {
    if (tracks.length === 0) return;
    this.dispatch({ type: "play", tracks, start, source });
    this.restoreTime = time > 0 ? time : null;
    this.loadCurrent(true, time > 0);
  }

  playNext(tracks: PlayerTrack[]): void {
    const hadCurrent = !!currentItem(this.state.queue);
    if (this.dispatch({ type: "playNext", tracks }) && !hadCurrent) this.loadCurrent(false);
  }

  addToQueue(tracks: PlayerTrack[]): void {
    const hadCurrent = !!currentItem(this.state.queue);
    if (this.dispatch({ type: "append", tracks }) && !hadCurrent) this.loadCurrent(false);
  }

  play(): void {
    const item = currentItem(this.state.queue);
    if (!item) return;
    this.wantPlay = true;
    this.syncEq(true);
    if (item.key !== this.loadedKey) {
      this.loadCurrent(true, true);
      return;
    }
    const element = this.activeElement;
    // The queue's own end mark counts too: an element the web view let go may no longer say it ended.
    if (this.reloadIfIdle(element.ended || this.state.ended ? 0 : element.currentTime, true)) return;
    if (element.ended) element.currentTime = 0;
    this.set({ error: null, ended: false });
    this.playElement(element);
  }

  /**
   * Loads the current item afresh at `position` when its element has been idle too long to be
   * trusted with its stream (see IDLE_RELOAD_MS); answers whether it did. The spare has been idle
   * as long, so its preload goes too.
   */
  private reloadIfIdle(position: number, play: boolean): boolean {
    const item = currentItem(this.state.queue);
    if (!item || item.key !== this.loadedKey || this.idleSince === null) return false;
    if (this.now() - this.idleSince < IDLE_RELOAD_MS) return false;
    this.dropPreload();
    this.restoreTime = position > 0 ? position : null;
    this.load(this.activeElement, item, play);
    return true;
  }

  pause(): void {
    this.wantPlay = false;
    this.activeElement.pause();
    if (this.state.status === "loading" && this.state.error) this.set({ status: "paused" });
  }

  toggle(): void {
    if (this.state.status === "playing" || this.state.status === "loading") this.pause();
    else this.play();
  }

  next(): void {
    if (!nextItem(this.state.queue)) return;
    const playing = this.state.status === "playing" || this.state.status === "loading";
    this.dispatch({ type: "next" });
    this.loadCurrent(playing);
  }

  prev(): void {
    if (!currentItem(this.state.queue)) return;
    if (this.position() > RESTART_AFTER_S || this.state.queue.index === 0) {
      this.seek(0);
      return;
    }
    const playing = this.state.status === "playing" || this.state.status === "loading";
    this.dispatch({ type: "prev" });
    this.loadCurrent(playing);
  }

  jump(index: number): void {
    if (this.dispatch({ type: "jump", index }) || currentItem(this.state.queue)?.key !== this.loadedKey)
      this.loadCurrent(true);
    else this.play();
  }

  move(from: number, to: number): void {
    this.dispatch({ type: "move", from, to });
  }

  remove(index: number): void {
    const wasCurrent = index === this.state.queue.index;
    const playing = this.state.status === "playing" || this.state.status === "loading";
    if (!this.dispatch({ type: "remove", index })) return;
    if (wasCurrent) {
      if (currentItem(this.state.queue)) this.loadCurrent(playing);
      else this.stop();
    }
  }

  clear(): void {
    const hadCurrent = !!currentItem(this.state.queue);
    this.dispatch({ type: "clear" });
    if (!hadCurrent) this.stop();
  }

  position(): number {
    const item = currentItem(this.state.queue);
    if (item && item.key === this.loadedKey) return this.activeElement.currentTime;
    return this.state.time;
  }

  private knownDuration(): number {
    const d = this.activeElement.duration;
    if (Number.isFinite(d) && d > 0) return d;
    return currentItem(this.state.queue)?.track.duration ?? 0;
  }

  seek(seconds: number): void {
    const item = currentItem(this.state.queue);
    if (!item) return;
    if (!Number.isFinite(seconds)) return;
    if (item.key !== this.loadedKey) {
      const t = clamp(seconds, 0, item.track.duration ?? 0);
      this.restoreTime = t;
      this.set({ time: t, ended: this.stillEnded(t, item.track.duration ?? 0) });
      return;
    }
    const element = this.activeElement;
    const duration = this.knownDuration();
    const playing = this.wantPlay && !element.paused;
    if (playing && duration > 0 && seconds >= duration - NEAR_END_S) {
      this.endStep();
      return;
    }
    const target = clamp(seconds, 0, Math.max(0, duration - NEAR_END_S));
    if (this.reloadIfIdle(target, playing)) return;
    if (!Number.isFinite(element.duration)) {
      const ranges = element.seekable;
      if (!ranges || ranges.length === 0 || target > ranges.end(ranges.length - 1)) return;
    }
    element.currentTime = target;
    this.set({ time: element.currentTime, ended: this.stillEnded(element.currentTime, this.knownDuration()) });
    this.updatePositionState();
  }

  /** A seek back into the last track takes the queue off its end: its source then resumes there. */
  private stillEnded(position: number, duration: number): boolean {
    return this.state.ended && position >= duration - ENDED_WITHIN_S;
  }

  seekBy(seconds: number): void {
    this.seek(this.position() + seconds);
  }

  setVolume(value: number): void {
    const volume = clamp(Number.isFinite(value) ? value : 1, 0, 1);
    // Taken first, so that the kept value's change reads as nothing new (followVolume).
    this.set({ volume, muted: false });
    this.applyVolume();
    this.deps.local.set("sonvella.volume", String(volume));
  }

  /** Takes up the kept volume when another open page has changed it. */
  followVolume(): void {
    const volume = Number(this.deps.local.get("sonvella.volume"));
    if (!Number.isFinite(volume) || clamp(volume, 0, 1) === this.state.volume) return;
    this.set({ volume: clamp(volume, 0, 1) });
    this.applyVolume();
  }

  toggleMute(): void {
    this.set({ muted: !this.state.muted });
    this.applyVolume();
  }

  setQuality(quality: Quality): void {
    if (quality === this.state.quality) return;
    this.deps.local.set("sonvella.quality", quality);
    this.set({ quality });
    this.dropPreload();
    const item = currentItem(this.state.queue);
    if (item && item.key === this.loadedKey) {
      const playing = this.state.status === "playing" || this.state.status === "loading";
      this.restoreTime = this.activeElement.currentTime;
      this.load(this.activeElement, item, playing);
    }
  }

  setKeepPlaying(on: boolean): void {
    if (on) this.deps.local.remove("sonvella.keepPlaying");
    else this.deps.local.set("sonvella.keepPlaying", "off");
    this.set({ keepPlaying: on });
    if (on) this.topUp();
  }

  showAirPlay(): void {
    const element = this.activeElement as AudioLike & { webkitShowPlaybackTargetPicker?: () => void };
    element.webkitShowPlaybackTargetPicker?.();
  }

  updateTracks(change: (track: PlayerTrack) => PlayerTrack): void {
    const queue = this.state.queue;
    let changed = false;
    const items = queue.items.map((item) => {
      const track = change(item.track);
      if (track === item.track) return item;
      changed = true;
      return { ...item, track };
    });
    if (!changed) return;
    this.set({ queue: { ...queue, items } });
    const item = currentItem(this.state.queue);
    if (item && item.key === this.loadedKey) this.updateMetadata(item.track);
    this.scheduleSave();
  }

  replaceTracks(tracks: PlayerTrack[]): void {
    const byId = new Map(tracks.map((track) => [track.id, track]));
    this.updateTracks((track) => byId.get(track.id) ?? track);
  }

  removeTracks(ids: string[]): void {
    const gone = new Set(ids);
    for (let i = this.state.queue.items.length - 1; i >= 0; i--) {
      if (gone.has(this.state.queue.items[i].track.id)) this.remove(i);
    }
  }

  forUser(user: string): void {
    if (user !== this.owner) {
      if (this.owner !== null) this.reset();
      this.owner = user;
      if (currentItem(this.state.queue)) this.saveNow();
    }
    if (this.resumeAfterReload) {
      this.resumeAfterReload = false;
      this.play();
    }
  }

  reset(): void {
    this.cancelSave();
    this.stop();
    this.set({ queue: emptyQueue });
    this.deps.local.remove(QUEUE_KEY);
  }

  /** Before a reload for an update: the queue is saved and the next page plays on. */
  noteResume(): void {
    if (this.state.status !== "playing" && this.state.status !== "loading") return;
    this.saveNow();
    this.deps.session.set(RESUME_KEY, String(this.now()));
  }

  // ---- Loading ----

  private setSource(element: AudioLike, url: string, kind: StreamKind) {
    element.setAttribute("data-stream", kind);
    element.src = url;
  }

  private kindFor(track: PlayerTrack): StreamKind {
    if (this.state.quality === "data-saver" && !isLocalFile(track)) return "data-saver";
    return this.fallbacks.get(track.id) ?? firstStreamKind(track, this.canPlay);
  }

  private sourceFor(element: AudioLike, track: PlayerTrack) {
    if (track.preview) this.setSource(element, track.preview.url, "original");
    else {
      const kind = this.kindFor(track);
      this.setSource(element, this.deps.streamUrl(track.id, kind), kind);
    }
  }

  private load(element: AudioLike, item: QueueItem, play: boolean) {
    this.loadedKey = item.key;
    this.wantPlay = play;
    this.idleSince = play ? null : this.now();
    this.sourceFor(element, item.track);
    element.load();
    this.set({
      time: this.restoreTime ?? 0,
      duration: item.track.duration ?? 0,
      error: null,
      status: play ? "loading" : "paused",
      streamAs: streamKindOf(element.getAttribute("data-stream")),
      ended: false,
    });
    this.updateMetadata(item.track);
    if (play) this.playElement(element);
  }

  private playElement(element: AudioLike) {
    let attempt: Promise<void> | undefined;
    try {
      attempt = element.play();
    } catch (error) {
      attempt = Promise.reject(error);
    }
    attempt?.catch((error: unknown) => {
      if ((error as { name?: string } | null)?.name === "AbortError") return;
      if (this.activeElement !== element) return;
      this.idleSince ??= this.now();
      this.set({ status: "paused" });
    });
  }

  private loadCurrent(play: boolean, keepRestoreTime = false) {
    if (!keepRestoreTime) this.restoreTime = null;
    const item = currentItem(this.state.queue);
    if (!item) {
      this.stop();
      return;
    }
    if (play) this.syncEq(true);
    this.topUp();
    if (this.preloadedKey === item.key) {
      this.activeElement.pause();
      this.active = 1 - this.active;
      this.preloadedKey = null;
      this.loadedKey = item.key;
      const element = this.activeElement;
      element.currentTime = 0;
      this.wantPlay = play;
      this.set({
        time: 0,
        duration: this.knownDuration(),
        error: null,
        streamAs: streamKindOf(element.getAttribute("data-stream")),
        ended: false,
      });
      this.updateMetadata(item.track);
      this.idleSince = play ? null : this.now();
      if (play) this.playElement(element);
      else this.set({ status: "paused" });
      this.emptyElement(this.spareElement);
      return;
    }
    this.dropPreload();
    this.load(this.activeElement, item, play);
  }

  private emptyElement(element: AudioLike) {
    element.pause();
    if (element.hasAttribute("src")) {
      element.removeAttribute("src");
      element.load();
    }
  }

  private dropPreload() {
    this.preloadedKey = null;
    this.emptyElement(this.spareElement);
  }

  private maybePreload() {
    if (this.state.airplay.on) return;
    const next = nextItem(this.state.queue);
    if (!next || next.key === this.preloadedKey) return;
    const left = this.knownDuration() - this.activeElement.currentTime;
    if (!Number.isFinite(left) || left > PRELOAD_LEFT_S) return;
    this.preloadedKey = next.key;
    const spare = this.spareElement;
    spare.preload = "auto";
    this.sourceFor(spare, next.track);
    spare.load();
  }

  private stop() {
    for (const element of this.elements) {
      element.pause();
      element.removeAttribute("src");
      element.load();
    }
    this.loadedKey = null;
    this.preloadedKey = null;
    this.set({ status: "idle", time: 0, duration: 0, error: null, ended: false });
    if (this.deps.mediaSession) this.deps.mediaSession.metadata = null;
  }

  // ---- Element steps ----

  private playingStep() {
    this.playedSource = this.activeElement.src;
    this.idleSince = null;
    this.busyRetries = { key: null, count: 0 };
    this.failedInARow = 0;
    this.set({ status: "playing", error: null });
    const item = currentItem(this.state.queue);
    if (!item || isPreview(item.track)) return;
    if (this.reported.key !== item.key) this.reported = { key: item.key, started: false, play: false, listen: false };
    if (!this.reported.started) {
      this.reported.started = true;
      this.sendReport(item.track.id, "now");
    }
  }

  private timeStep() {
    const element = this.activeElement;
    this.set({ time: element.currentTime });
    const item = currentItem(this.state.queue);
    if (item && item.key === this.reported.key && !isPreview(item.track)) {
      const stage = reportStage(this.reported, element.currentTime, this.knownDuration());
      if (stage) {
        this.reported.play = true;
        if (stage !== "play") this.reported.listen = true;
        this.sendReport(item.track.id, stage);
      }
    }
    this.maybePreload();
    if (this.now() - this.lastSave > SAVE_EVERY_MS) this.saveNow();
  }

  private sendReport(trackId: string, stage: "now" | "play" | "listen" | "both") {
    this.deps.report(trackId, stage).catch(() => undefined);
  }

  private endStep() {
    if (nextItem(this.state.queue)) {
      this.dispatch({ type: "next" });
      this.loadCurrent(true);
    } else {
      this.idleSince ??= this.now();
      this.set({ status: "paused", time: this.knownDuration(), ended: true });
    }
  }

  // ---- Failures ----

  private async failureStep(element: AudioLike) {
    const item = currentItem(this.state.queue);
    if (!item) return;
    const source = element.src;
    const unchanged = () =>
      currentItem(this.state.queue)?.key === item.key && this.activeElement === element && element.src === source;
    if (item.track.preview) {
      this.skipAfterFailure("This preview could not be played.");
      return;
    }
    const wantPlay = this.wantPlay;
    const probe = await this.deps.probe(source);
    if (!unchanged()) return;
    if (probe.status === 503 && probe.code === "busy") {
      if (this.busyRetries.key !== item.key) this.busyRetries = { key: item.key, count: 0 };
      const delay = BUSY_RETRY_MS[this.busyRetries.count];
      if (delay === undefined) {
        this.set({ status: "paused", error: "Busy, try again in a moment." });
        return;
      }
      this.busyRetries.count += 1;
      this.set({ status: wantPlay ? "loading" : "paused", error: null });
      const time = this.state.time;
      this.timers.setTimeout(() => {
        if (currentItem(this.state.queue)?.key !== item.key) return;
        this.restoreTime = time > 0 ? time : null;
        this.load(this.activeElement, item, wantPlay);
      }, delay);
      return;
    }
    if (probe.status === 401) return;
    if (probe.status === 409 && probe.code === "too_many_players") {
      const text = probe.message || "Playing on too many other devices. Stop one to play here.";
      this.wantPlay = false;
      this.set({ status: "paused", error: text });
      this.deps.toast(text, "error");
      return;
    }
    if (probe.status === 0) {
      this.set({ status: "paused", error: "Could not reach the server." });
      return;
    }
    if (probe.status >= 200 && probe.status < 300) {
      if (source === this.playedSource) {
        const time = element.currentTime || this.state.time;
        const duration = this.knownDuration();
        if (duration > 0 && time >= duration - NEAR_END_S) {
          this.endStep();
          return;
        }
        // Loaded again at its place, once; a second failure there skips it.
        if (this.reloadedAfterPlaying !== item.key) {
          this.reloadedAfterPlaying = item.key;
          this.restoreTime = time > 0 ? time : null;
          this.load(element, item, wantPlay);
          return;
        }
        this.skipAfterFailure("This track could not be played.");
        return;
      }
      const kind = streamKindOf(element.getAttribute("data-stream"));
      const next = this.state.quality === "original" ? nextStreamKind(kind, item.track, this.canPlay) : null;
      if (next) {
        this.fallbacks.set(item.track.id, next);
        const time = element.currentTime || this.state.time;
        this.restoreTime = time > 0 ? time : null;
        this.load(element, item, wantPlay);
        return;
      }
      this.skipAfterFailure("This track could not be played.");
      return;
    }
    this.skipAfterFailure(probe.status === 404 ? "This track is no longer in your library." : "This track could not be played.");
  }

  private skipAfterFailure(message: string) {
    this.failedInARow += 1;
    const item = currentItem(this.state.queue);
    if (!this.wantPlay || !nextItem(this.state.queue)) {
      this.set({ status: "paused", error: message, ended: !nextItem(this.state.queue) });
      return;
    }
    if (this.failedInARow >= FAILURES_TO_STOP) {
      const count = this.failedInARow;
      this.wantPlay = false;
      this.failedInARow = 0;
      const text = `${count} tracks in a row couldn't be played, so playback stopped.`;
      this.set({ status: "paused", error: text });
      this.deps.toast(text, "error");
      return;
    }
    this.set({ status: "loading", error: message });
    this.timers.setTimeout(() => {
      if (!this.wantPlay || currentItem(this.state.queue)?.key !== item?.key) return;
      this.dispatch({ type: "next" });
      this.loadCurrent(true);
    }, SKIP_AFTER_MS);
  }

  // ---- Keep playing ----

  private topUp() {
    const queue = this.state.queue;
    const item = currentItem(queue);
    if (!item || nextItem(queue) || queue.source?.type === "preview") return;
    const radio = radioSeed(queue.source);
    const seed = radio ?? (this.state.keepPlaying ? { kind: "track", id: item.track.id } : null);
    if (!seed || this.toppingUp === item.key) return;
    this.toppingUp = item.key;
    const auto = !radio;
    this.deps
      .radio(seed.kind, seed.id, topUpExclude(queue.items))
      .then((answer) => {
        const now = this.state.queue;
        if (currentItem(now)?.key !== item.key || nextItem(now)) return;
        const tracks = Array.isArray(answer?.tracks) ? (answer.tracks as PlayerTrack[]) : [];
        if (tracks.length === 0) return;
        this.dispatch({ type: "append", tracks, auto });
        this.maybePreload();
      })
      .catch(() => undefined)
      .finally(() => {
        if (this.toppingUp === item.key) this.toppingUp = null;
      });
  }

  // ---- Volume and equaliser ----

  private applyVolume() {
    const eq = this.deps.eq;
    const graphVolume = this.state.muted ? 0 : this.state.volume;
    if (eq?.routed()) {
      for (const element of this.elements) {
        element.volume = 1;
        element.muted = false;
      }
      eq.setVolume(graphVolume);
      return;
    }
    eq?.setVolume(graphVolume);
    for (const element of this.elements) {
      element.volume = this.state.volume;
      element.muted = this.state.muted;
    }
  }

  private syncEq(force: boolean) {
    const eq = this.deps.eq;
    if (!eq) return;
    if (!eq.active() || eq.routed()) {
      if (force) eq.resume();
      return;
    }
    if (!force && this.state.status !== "playing") return;
    if (this.deps.hadGesture && !this.deps.hadGesture()) return;
    eq.route(this.elements)
      .then(() => {
        this.applyVolume();
        const item = currentItem(this.state.queue);
        if (item?.track.preview && item.key === this.loadedKey) {
          const playing = this.state.status === "playing" || this.state.status === "loading";
          this.restoreTime = this.activeElement.currentTime;
          this.load(this.activeElement, item, playing);
        }
      })
      .catch(() => undefined);
  }

  // ---- Media session ----

  private setUpMediaSession() {
    const session = this.deps.mediaSession;
    if (!session) return;
    const handlers: [MediaSessionAction, MediaSessionActionHandler][] = [
      ["play", () => this.play()],
      ["pause", () => this.pause()],
      ["stop", () => this.pause()],
      ["previoustrack", () => this.prev()],
      ["nexttrack", () => this.next()],
      ["seekbackward", (details) => this.seekBy(-(details.seekOffset ?? SEEK_STEP_S))],
      ["seekforward", (details) => this.seekBy(details.seekOffset ?? SEEK_STEP_S)],
      ["seekto", (details) => this.seek(details.seekTime ?? 0)],
    ];
    for (const [action, handler] of handlers) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        // This web view doesn't offer that action.
      }
    }
  }

  private updateMetadata(track: PlayerTrack) {
    const session = this.deps.mediaSession;
    if (!session || typeof MediaMetadata === "undefined") return;
    const base = this.deps.artBase ?? "";
    let artwork: MediaImage[] = [];
    if (track.preview?.coverUrl) {
      artwork = [250, 500].map((n) => ({
        src: new URL(track.preview!.coverUrl!.replace(/\b\d+x\d+\b/, `${n}x${n}`), base).href,
        sizes: `${n}x${n}`,
        type: "image/jpeg",
      }));
    } else if (track.hasArt && track.albumId) {
      artwork = [256, 512, 1024].map((n) => ({
        src: new URL(
          `/api/art/${encodeURIComponent(track.albumId!)}?size=${n}&v=${track.artVersion ?? 0}`,
          base,
        ).href,
        sizes: `${n}x${n}`,
        type: "image/jpeg",
      }));
    }
    try {
      session.metadata = new MediaMetadata({ title: track.title, artist: track.artist, album: track.album, artwork });
    } catch {
      // Metadata is a nicety.
    }
  }

  private updatePositionState() {
    const session = this.deps.mediaSession;
    const duration = this.state.duration;
    if (!session?.setPositionState || !(Number.isFinite(duration) && duration > 0)) return;
    try {
      session.setPositionState({
        duration,
        playbackRate: 1,
        position: Math.min(this.activeElement.currentTime, duration),
      });
    } catch {
      // Ignored: the system's controls only show less.
    }
  }

  // ---- Saving and restoring ----

  private restore() {
    const saved = readSavedQueue(this.deps.local.get(QUEUE_KEY));
    if (!saved) {
      // Nothing usable: a value that is there is garbage and must not be read at every start.
      if (this.deps.local.get(QUEUE_KEY) !== null) this.deps.local.remove(QUEUE_KEY);
      this.deps.session.remove(RESUME_KEY);
      return;
    }
    this.owner = saved.owner;
    const queue = queueReducer(emptyQueue, {
      type: "play",
      tracks: saved.tracks,
      start: saved.index,
      source: saved.source,
    });
    const item = currentItem(queue);
    this.state = { ...this.state, queue };
    if (item) {
      this.restoreTime = saved.time > 0 ? saved.time : null;
      const duration = item.track.duration ?? 0;
      // A queue saved after its last track ended starts over from its source's play button.
      const ended = !nextItem(queue) && (saved.ended === true || (duration > 0 && saved.time >= duration - ENDED_WITHIN_S));
      this.state = { ...this.state, status: "paused", time: saved.time, duration, ended };
    }
    const mark = Number(this.deps.session.get(RESUME_KEY));
    this.deps.session.remove(RESUME_KEY);
    this.resumeAfterReload = Number.isFinite(mark) && mark > 0 && this.now() - mark < RESUME_WITHIN_MS;
  }

  private cancelSave() {
    if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  private scheduleSave() {
    if (this.saveTimer !== null) return;
    this.saveTimer = this.timers.setTimeout(() => {
      this.saveTimer = null;
      this.saveNow();
    }, SAVE_DELAY_MS);
  }

  /** Writes the saved queue now (pagehide, reloads, the periodic save while playing). */
  saveNow(): void {
    this.cancelSave();
    this.lastSave = this.now();
    const position = this.activeElement.currentTime;
    const loaded = currentItem(this.state.queue)?.key === this.loadedKey;
    const time = loaded && position > 0 ? position : this.state.time;
    const saved = savedQueue(this.state.queue, time, this.owner, this.state.ended);
    if (!saved) {
      this.deps.local.remove(QUEUE_KEY);
      return;
    }
    let text: string;
    try {
      text = JSON.stringify(saved);
    } catch {
      this.deps.local.remove(QUEUE_KEY);
      return;
    }
    // A copy that could not be replaced is older than the queue: the next start must not take it
    // for the current one.
    if (!this.deps.local.set(QUEUE_KEY, text)) this.deps.local.remove(QUEUE_KEY);
  }
}
