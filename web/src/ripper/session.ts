// The ripper screen's state and what moves it: the drive poll, loading a disc, the automatic rip,
// starting, stopping and following a rip, and the settings. It knows nothing of React; the screen
// draws its snapshot and calls its actions. The commands and the clock are passed in, so tests
// drive it with a fake bridge and fake timers.
import { applyProgress, startRun, type RipRun } from "./progress";
import { keepEvent, RIP_BUSY, runningRipMemory, type RunningRip, type RunningRipMemory } from "./running_rip";
import { settingsSaver } from "./settings_saver";
import type { RipUploadState } from "./texts";
import type { AlbumMeta, Drive, LoadedDisc, RipFinished, RipProgress, RipReport, RipSettings, ScreenState } from "./types";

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
  upload(folder: string): Promise<unknown>;
}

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
  /** The record of the running rip as this screen last changed it; `keptLater` when not yet written. */
  private kept: RunningRip | null = null;
  private keptLater = false;
  private readonly save: (settings: RipSettings) => void;

  constructor(
    private readonly commands: RipperCommands,
    private readonly clock: RipperClock = realClock,
    private readonly memory: RunningRipMemory = runningRipMemory(),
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
   * Reads the settings, the account and AutoPlay, takes up a rip this tab started before a reload
   * when it still runs, then starts the drive poll.
   */
  async start(): Promise<void> {
    const account = this.commands.account().catch(() => null);
    this.refreshAutoplay();
    const settings = await this.commands.getSettings();
    this.set({ settings, account: await account });
    if (this.gone) return;
    await this.resumeRunningRip();
    if (this.gone) return;
    this.stopTimers.push(this.clock.every(POLL_MS, () => void this.poll()));
    await this.poll();
  }

  /**
   * Shows the rip this tab remembers at once, then asks the drive whether it still runs: the
   * program refuses to load a disc during a rip, and loads it once the rip is over (its end came
   * while no page listened, so the disc is shown ready again).
   */
  private async resumeRunningRip(): Promise<void> {
    const rip = this.memory.read();
    if (!rip) return;
    this.kept = rip;
    let run = startRun(rip.tracks);
    for (const event of rip.events) run = applyProgress(run, event, (n) => this.secondsOf(n), this.clock.now());
    this.discKey = rip.drive.id;
    this.set({
      drive: rip.drive,
      disc: rip.disc,
      album: rip.album,
      picked: new Set(rip.tracks),
      ripSettings: rip.ripSettings,
      ripOf: rip.ripOf,
      run,
      state: "ripping",
    });
    this.fetchCover(rip.album);
    let loaded: LoadedDisc | null = null;
    try {
      loaded = await this.commands.loadDisc(rip.drive.id);
    } catch (failure) {
      if (failureText(failure) === RIP_BUSY) {
        // Its end still comes as an event unless it came meanwhile.
        if (this.snap.state === "ripping") this.ripRunning = true;
        return;
      }
    }
    // The rip is over, and its end was missed: forget it and show the disc as any other.
    if (this.snap.state !== "ripping") return;
    this.forgetRip();
    this.set({ run: null, state: loaded ? "ready" : "starting" });
    if (loaded) {
      this.set({ disc: loaded });
      this.choose(0);
    } else {
      this.discKey = "";
    }
  }

  dispose() {
    this.gone = true;
    for (const stop of this.stopTimers) stop();
    this.stopTimers = [];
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
    // Kept before the program is asked, so a reload at any moment after finds it.
    const drive = this.snap.drive;
    if (drive && this.snap.disc && this.snap.ripSettings && this.snap.ripOf) {
      this.kept = { drive, disc: this.snap.disc, album, tracks: numbers, ripSettings: this.snap.ripSettings, ripOf: this.snap.ripOf, events: [] };
      this.keepNow(true);
    }
    try {
      await this.commands.startRip(album, numbers);
      this.ripRunning = true;
    } catch (failure) {
      if (this.ripRunning) return;
      this.forgetRip();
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

  onRip(event: RipProgress) {
    const run = this.snap.run;
    if (!run) return;
    this.set({ run: applyProgress(run, event, (n) => this.secondsOf(n), this.clock.now()) });
    if (this.kept) {
      const { events, urgent } = keepEvent(this.kept.events, event);
      this.kept = { ...this.kept, events };
      this.keptLater = true;
      if (urgent) this.keepNow();
    }
  }

  /** Writes what the tab must remember of the running rip; called too when the page goes away. */
  keepNow(force = false) {
    if (!this.kept || !(this.keptLater || force)) return;
    this.memory.write(this.kept);
    this.keptLater = false;
  }

  private forgetRip() {
    this.kept = null;
    this.keptLater = false;
    this.memory.clear();
  }

  async onRipFinished(event: RipFinished) {
    this.ripRunning = false;
    this.forgetRip();
    if (!this.snap.run) {
      // A rip this screen never followed (another tab's, or one from before the tab was opened):
      // there is no album to show its result over, so look at the drive afresh.
      if (this.snap.state === "error" || this.snap.state === "starting") {
        this.discKey = "";
        this.set({ state: "starting", error: "" });
        void this.poll();
      }
      return;
    }
    this.set({ stop: null });
    if (event.type === "stopped") {
      this.set({ state: "ready" });
    } else if (event.type === "failed") {
      this.set({ error: event.message, state: "error" });
    } else {
      this.set({ report: event.report, state: "done", ripped: true });
      if (this.snap.settings?.addToSonvella && this.snap.account) {
        this.set({ upload: { kind: "sending", sent: 0, total: 1 } });
        this.commands.upload(event.report.folder).catch((failure) => this.set({ upload: { kind: "failed", message: failureText(failure) } }));
      }
      // A rip can teach the drive's read offset; show it.
      try {
        this.set({ settings: await this.commands.getSettings() });
      } catch {
        // The copy we have stays.
      }
    }
  }

  onUpload(progress: { sent: number; total: number }) {
    this.set({ upload: { kind: "sending", sent: progress.sent, total: progress.total } });
  }

  onUploadFinished(event: { type: string; added?: number; skipped?: number; message?: string }) {
    this.set({
      upload: event.type === "done" ? { kind: "done", added: event.added ?? 0, skipped: event.skipped ?? 0 } : { kind: "failed", message: event.message ?? "" },
    });
  }

  /** Read afresh after an await, when the screen may have moved on. */
  private currentState(): ScreenState {
    return this.snap.state;
  }

  secondsOf(number: number): number {
    return this.snap.disc?.tracks.find((track) => track.number === number)?.seconds ?? 0;
  }
}
