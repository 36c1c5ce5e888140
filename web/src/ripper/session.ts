// The ripper screen's state and what moves it: the drive poll, loading a disc, the automatic rip,
// starting, stopping and following a rip, and the settings. It knows nothing of React; the screen
// draws its snapshot and calls its actions. The commands, the clock and the events are passed in,
// so tests drive it with a fake bridge and fake timers.
//
// The program keeps the record of the latest rip; this screen keeps nothing a reload could lose.
// It reads the record when it comes up (and when it hears of a rip it isn't following), then
// follows the events; the events that come while the record is on its way wait for it.
import { applyProgress, startRun, type RipRun } from "./progress";
import { laterUpload, runFromRecord } from "./rip_record";
import { settingsSaver } from "./settings_saver";
import type { AlbumMeta, Drive, LoadedDisc, RipFinished, RipProgress, RipRecord, RipReport, RipSettings, RipUploadState, ScreenState } from "./types";

export interface RipperCommands {
  getSettings(): Promise<RipSettings>;
  saveSettings(settings: RipSettings): Promise<unknown>;
  drives(): Promise<Drive[]>;
  loadDisc(driveId: string): Promise<LoadedDisc>;
  cover(album: AlbumMeta): Promise<string | null>;
  startRip(album: AlbumMeta, tracks: number[]): Promise<unknown>;
  stop(): Promise<unknown>;
  skipTrack(number: number): Promise<unknown>;
  eject(driveId: string): Promise<unknown>;
  account(): Promise<unknown>;
  cdAutoplay(): Promise<boolean>;
  setCdAutoplay(on: boolean): Promise<unknown>;
  ripRecord(): Promise<RipRecord | null>;
}

/** Subscribes to one of the program's events; settles once whatever is emitted next will be heard. */
type UploadFinished = { type: string; added?: number; skipped?: number; message?: string };

export type RipperListen = <T>(event: string, handler: (event: { payload: T }) => void) => Promise<() => void>;

export interface RipperClock {
  now(): number;
  every(ms: number, tick: () => void): () => void;
  after(ms: number, run: () => void): () => void;
}

export const realClock: RipperClock = {
  now: () => Date.now(),
  every: (ms, tick) => {
    const id = setInterval(tick, ms);
    return () => clearInterval(id);
  },
  after: (ms, run) => {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
};

export const POLL_MS = 1500;
const STOP_STUCK_MS = 10_000;

export interface RipperSnapshot {
  state: ScreenState;
  settings: RipSettings | null;
  account: unknown;
  autoplay: boolean | null;
  drive: Drive | null;
  disc: LoadedDisc | null;
  chosen: number;
  album: AlbumMeta | null;
  picked: ReadonlySet<number>;
  cover: string | null;
  error: string;
  notice: string;
  /** The settings as they were when the rip started. */
  ripSettings: RipSettings | null;
  run: RipRun | null;
  stop: { stuck: boolean } | null;
  report: RipReport | null;
  upload: RipUploadState;
  /** A rip has finished since the screen came up. */
  ripped: boolean;
  /**
   * The album's title and the disc's count of other people's rips as they were when the rip
   * started: the result and the last rip's card speak of that disc, whatever went in since.
   */
  ripOf: { title: string; ctdbRips: number } | null;
}

const failureText = (failure: unknown) => (failure instanceof Error ? failure.message : typeof failure === "string" ? failure : String(failure));

export class RipperSession {
  private snap: RipperSnapshot = {
    state: "starting",
    settings: null,
    account: null,
    autoplay: null,
    drive: null,
    disc: null,
    chosen: 0,
    album: null,
    picked: new Set(),
    cover: null,
    error: "",
    notice: "",
    ripSettings: null,
    run: null,
    stop: null,
    report: null,
    upload: { kind: "idle" },
    ripped: false,
    ripOf: null,
  };
  private discKey = "";
  private listeners = new Set<() => void>();
  private stopTimers: (() => void)[] = [];
  private pollInFlight = false;
  private gone = false;
  /** Counts rips started from this screen, so a late automatic start knows one began meanwhile. */
  private ripsStarted = 0;
  /** A start of ours was accepted and its end hasn't come yet. */
  private ripRunning = false;
  private coverFor: string | null = null;
  /** Events that came while the program's record was on its way, applied once it has come. */
  private held: (() => void)[] | null = [];
  private unlisten: (() => void)[] = [];
  private readonly save: (settings: RipSettings) => void;

  constructor(
    private readonly commands: RipperCommands,
    private readonly clock: RipperClock = realClock,
    /** Without it, the caller hands the events to `onRip` and the others itself. */
    private readonly listen?: RipperListen,
  ) {
    this.save = settingsSaver((settings) => commands.saveSettings(settings));
  }

  get snapshot(): RipperSnapshot {
    return this.snap;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<RipperSnapshot>) {
    if (this.gone) return;
    const before = this.snap;
    const next = { ...before, ...change };
    // The notice is about the screen it was shown on and the disc it concerned.
    if (!("notice" in change) && (next.state !== before.state || next.drive?.hasDisc !== before.drive?.hasDisc)) next.notice = "";
    this.snap = next;
    for (const listener of this.listeners) listener();
  }

  /**
   * Reads the settings, the account and AutoPlay, listens to the rip's events, then draws the
   * latest rip from the program's record before the drive poll starts.
   */
  async start(): Promise<void> {
    const account = this.commands.account().catch(() => null);
    this.refreshAutoplay();
    const listening = this.listenToEvents();
    const settings = await this.commands.getSettings();
    this.set({ settings, account: await account });
    await listening;
    if (this.gone) return;
    // Read once the events are heard: what the record lacks comes as an event.
    await this.takeUpRecord();
    if (this.gone) return;
    this.stopTimers.push(this.clock.every(POLL_MS, () => void this.poll()));
    await this.poll();
  }

  private async listenToEvents(): Promise<void> {
    const listen = this.listen;
    if (!listen) return;
    const subscribed = await Promise.allSettled([
      listen<RipProgress>("rip", (event) => this.onRip(event.payload)),
      listen<RipFinished>("rip-finished", (event) => void this.onRipFinished(event.payload)),
      listen<{ sent: number; total: number }>("upload", (event) => this.onUpload(event.payload)),
      listen<UploadFinished>("upload-finished", (event) => this.onUploadFinished(event.payload)),
    ]);
    for (const result of subscribed) if (result.status === "fulfilled") this.unlisten.push(result.value);
    if (this.gone) this.stopListening();
  }

  private stopListening() {
    for (const stop of this.unlisten) stop();
    this.unlisten = [];
  }

  /**
   * Draws the rip afresh from the program's record once the events are heard again: for a page
   * back from the browser's cache, or a stream that was down a while, as the rip went on.
   */
  async catchUp(): Promise<void> {
    if (this.gone) return;
    if (this.listen) {
      const heard = await this.listen("rip", () => undefined).catch(() => null);
      heard?.();
    }
    await this.takeUpRecord();
  }

  /** Runs `apply` now, or once the record on its way has come. */
  private whenCurrent(apply: () => void) {
    if (this.held) this.held.push(apply);
    else apply();
  }

  /**
   * Reads the program's record of the latest rip and shows it, holding back the events that come
   * meanwhile; a reading already on its way is not asked twice.
   */
  private async takeUpRecord(): Promise<void> {
    if (this.held && this.recordAsked) return;
    this.held ??= [];
    this.recordAsked = true;
    try {
      const record = await this.commands.ripRecord().catch(() => null);
      if (record && !this.gone) this.showRecord(record);
    } finally {
      const held = this.held ?? [];
      this.held = null;
      this.recordAsked = false;
      for (const apply of held) apply();
    }
  }
  private recordAsked = false;

  /**
   * Draws a rip as the program's record has it: running, it is followed; ended, its outcome shows
   * as it would have to a page that heard every event, unless another disc was loaded since.
   */
  private showRecord(record: RipRecord) {
    const settings = this.snap.settings;
    const ripSettings = settings ? { ...settings, ...record.settings, quality: { ...settings.quality, ...record.settings.quality } } : null;
    const last = {
      run: runFromRecord(record),
      ripSettings,
      ripOf: { title: record.album.title, ctdbRips: record.disc?.ctdbRips ?? 0 },
      stop: null,
      upload: record.upload,
    };
    const finished = record.finished;
    if (finished && record.discLoadedSince) {
      // The screen stands for the disc loaded since; only the last-rip card speaks of this rip.
      if (finished.type === "done") this.set({ ...last, report: finished.report, ripped: true });
      return;
    }
    const disc = record.disc ?? this.snap.disc;
    const chosen = Math.max(0, disc?.albums.findIndex((album) => album.source === record.album.source && album.releaseId === record.album.releaseId) ?? 0);
    this.discKey = record.drive.id;
    this.ripRunning = record.running;
    const shown = { ...last, drive: record.drive, disc, chosen, album: record.album, picked: new Set(record.tracks), error: "", report: null };
    if (!finished) this.set({ ...shown, state: "ripping" });
    else if (finished.type === "done") this.set({ ...shown, report: finished.report, ripped: true, state: "done" });
    else if (finished.type === "failed") this.set({ ...shown, error: finished.message, state: "error" });
    else this.set({ ...shown, state: "ready" });
    this.fetchCover(record.album);
  }

  dispose() {
    this.gone = true;
    for (const stop of this.stopTimers) stop();
    this.stopTimers = [];
    this.stopListening();
  }

  refreshAutoplay() {
    this.commands.cdAutoplay().then(
      (on) => this.set({ autoplay: on === true }),
      () => this.set({ autoplay: null }),
    );
  }

  /**
   * One look at the drives. A look still waiting for its answer makes the next tick skip, so an
   * older answer can never land after a newer one and load the same disc twice.
   */
  async poll(): Promise<void> {
    if (this.pollInFlight || this.gone) return;
    this.pollInFlight = true;
    let drives: Drive[];
    try {
      drives = await this.commands.drives().catch(() => []);
    } finally {
      this.pollInFlight = false;
    }
    if (this.gone || this.snap.state === "ripping") return;
    const drive = drives.find((d) => d.hasDisc) ?? drives[0] ?? null;
    if (!drive) {
      this.discKey = "";
      this.set({ drive: null, state: "noDrive" });
    } else if (!drive.hasDisc) {
      this.discKey = "";
      this.set({ drive, state: "empty" });
    } else {
      this.set({ drive });
      if (drive.id !== this.discKey) {
        this.discKey = drive.id;
        await this.loadDisc();
      }
    }
  }

  /** Loads the disc in the current drive, then rips it at once when asked to and it is an exact match. */
  async loadDisc(): Promise<void> {
    const drive = this.snap.drive;
    if (!drive) return;
    this.set({ state: "loading", error: "" });
    let disc: LoadedDisc;
    try {
      disc = await this.commands.loadDisc(drive.id);
    } catch (failure) {
      if (this.snap.state === "loading") this.set({ error: failureText(failure), state: "error" });
      return;
    }
    if (this.snap.state !== "loading") return;
    this.set({ disc, state: "ready" });
    this.choose(0);
    const first = disc.albums[0];
    if (this.snap.settings?.ripOnInsert && first && first.source === "musicbrainz" && !first.close) {
      const startedBefore = this.ripsStarted;
      const album = this.snap.album!;
      await this.commands.cover(album).catch(() => null);
      // The user may have pressed "Rip CD", or chosen another album, while the cover was fetched.
      if (this.ripsStarted !== startedBefore || this.currentState() !== "ready" || this.snap.album !== album) return;
      await this.startRip(album.tracks.map((track) => track.number));
    }
  }

  /** Makes a candidate the chosen album as the lookup found it, with all its tracks picked. */
  choose(index: number) {
    const candidate = this.snap.disc?.albums[index];
    if (!candidate) return;
    const album = structuredClone(candidate);
    this.set({ chosen: index, album, picked: new Set(album.tracks.map((track) => track.number)) });
    this.fetchCover(album);
  }

  private fetchCover(album: AlbumMeta) {
    if (album.releaseId === this.coverFor) return;
    this.coverFor = album.releaseId;
    this.set({ cover: null });
    if (!album.releaseId) return;
    const releaseId = album.releaseId;
    this.commands.cover(album).then(
      (cover) => {
        if (this.coverFor === releaseId) this.set({ cover: cover ?? null });
      },
      () => undefined,
    );
  }

  /** Changes the chosen album in place; a new year also clears the original release date. */
  edit(change: Partial<Pick<AlbumMeta, "title" | "artist" | "date" | "genre">> & { track?: { number: number; title: string } }) {
    const album = this.snap.album;
    if (!album) return;
    const next: AlbumMeta = { ...album };
    if (change.title !== undefined) next.title = change.title;
    if (change.artist !== undefined) next.artist = change.artist;
    if (change.date !== undefined) {
      next.date = change.date === "" ? null : change.date;
      next.originalDate = null;
    }
    if (change.genre !== undefined) next.genre = change.genre === "" ? null : change.genre;
    if (change.track) {
      const { number, title } = change.track;
      next.tracks = album.tracks.map((track) => (track.number === number ? { ...track, title } : track));
    }
    this.set({ album: next });
  }

  togglePick(number: number) {
    const picked = new Set(this.snap.picked);
    if (picked.has(number)) picked.delete(number);
    else picked.add(number);
    this.set({ picked });
  }

  /**
   * Starts a rip of the given tracks with the chosen album. A start while a rip is on screen is
   * ignored, and a refusal that comes while a rip of ours is running never covers it with an error.
   */
  async startRip(tracks: readonly number[]): Promise<void> {
    const album = this.snap.album;
    if (!album || this.snap.state === "ripping" || this.gone) return;
    const numbers = [...tracks].sort((a, b) => a - b);
    this.ripsStarted += 1;
    this.set({
      ripSettings: this.snap.settings,
      ripOf: { title: album.title, ctdbRips: this.snap.disc?.ctdbRips ?? 0 },
      run: startRun(numbers),
      report: null,
      upload: { kind: "idle" },
      stop: null,
      state: "ripping",
    });
    try {
      await this.commands.startRip(album, numbers);
      this.ripRunning = true;
    } catch (failure) {
      if (this.ripRunning) return;
      this.set({ error: failureText(failure), state: "error" });
    }
  }

  stopRip() {
    if (this.snap.stop || this.snap.report) return;
    this.set({ stop: { stuck: false } });
    const cancel = this.clock.after(STOP_STUCK_MS, () => {
      if (this.snap.stop) this.set({ stop: { stuck: true } });
    });
    this.stopTimers.push(cancel);
    this.commands.stop().catch(() => undefined);
  }

  skip(number: number) {
    this.commands.skipTrack(number).catch(() => undefined);
  }

  async eject() {
    const drive = this.snap.drive;
    if (!drive) return;
    this.set({ notice: "" });
    try {
      await this.commands.eject(drive.id);
    } catch (failure) {
      this.set({ notice: failureText(failure) });
    }
  }

  dismissNotice() {
    this.set({ notice: "" });
  }

  async setAutoplay(on: boolean) {
    try {
      await this.commands.setCdAutoplay(on);
      const settings = this.snap.settings;
      this.set({ autoplay: on, settings: settings ? { ...settings, autoplayOffered: true } : settings });
    } catch (failure) {
      this.set({ notice: failureText(failure) });
    }
  }

  /** Replaces the page's copy of the settings and saves the whole record. */
  changeSettings(change: Partial<RipSettings>) {
    const settings = this.snap.settings;
    if (!settings) return;
    const next = { ...settings, ...change };
    this.set({ settings: next });
    this.save(next);
  }

  /** A "rip" event: followed on the rip's screen; a rip this screen doesn't show is taken up from the record. */
  onRip(event: RipProgress) {
    this.whenCurrent(() => this.applyRip(event, true));
  }

  private applyRip(event: RipProgress, mayTakeUp: boolean) {
    const run = this.snap.run;
    if (this.snap.state === "ripping" && run) {
      this.set({ run: applyProgress(run, event, (n) => this.secondsOf(n), this.clock.now()) });
    } else if (mayTakeUp) {
      void this.takeUpRecord();
      this.whenCurrent(() => this.applyRip(event, false));
    }
  }

  onRipFinished(event: RipFinished): Promise<void> {
    return new Promise((resolve) => this.whenCurrent(() => void this.applyRipFinished(event).finally(resolve)));
  }

  private async applyRipFinished(event: RipFinished) {
    const following = this.snap.state === "ripping" && this.snap.run !== null;
    this.ripRunning = false;
    if (!following) {
      // A rip this screen never followed (another tab's, or one from before it came up).
      await this.takeUpRecord();
      return;
    }
    this.set({ stop: null });
    if (event.type === "stopped") {
      this.set({ state: "ready" });
    } else if (event.type === "failed") {
      this.set({ error: event.message, state: "error" });
    } else {
      // The rows of the result come from the report's outcomes: a track's end lost with the event
      // stream (a reconnect) must not leave its row reading, with a live Skip, under the result.
      const rows = event.report.tracks.reduce(
        (run, track) => applyProgress(run, { type: "trackDone", track }, (n) => this.secondsOf(n), this.clock.now()),
        this.snap.run!,
      );
      this.set({ run: rows, report: event.report, state: "done", ripped: true });
      // The program starts the upload when the user asked for it; the record says whether it did.
      const [record, settings] = await Promise.all([this.commands.ripRecord().catch(() => null), this.commands.getSettings().catch(() => null)]);
      if (record) this.set({ upload: laterUpload(this.snap.upload, record.upload) });
      // A rip can teach the drive's read offset; show it.
      if (settings) this.set({ settings });
    }
  }

  onUpload(progress: { sent: number; total: number }) {
    this.whenCurrent(() => this.set({ upload: laterUpload(this.snap.upload, { kind: "sending", sent: progress.sent, total: progress.total }) }));
  }

  onUploadFinished(event: UploadFinished) {
    const ended: RipUploadState = event.type === "done" ? { kind: "done", added: event.added ?? 0, skipped: event.skipped ?? 0 } : { kind: "failed", message: event.message ?? "" };
    this.whenCurrent(() => this.set({ upload: laterUpload(this.snap.upload, ended) }));
  }

  /** Read afresh after an await, when the screen may have moved on. */
  private currentState(): ScreenState {
    return this.snap.state;
  }

  secondsOf(number: number): number {
    return this.snap.disc?.tracks.find((track) => track.number === number)?.seconds ?? 0;
  }
}
