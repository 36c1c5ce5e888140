import { describe, expect, it } from "vitest";
import { overallProgress } from "./progress";
import { RIP_BUSY, runningRipMemory } from "./running_rip";
import { RipperSession, type RipperClock, type RipperCommands } from "./session";
import type { AlbumMeta, Drive, LoadedDisc, RipSettings } from "./types";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const album = (change: Partial<AlbumMeta> = {}): AlbumMeta => ({
  source: "musicbrainz",
  close: false,
  releaseId: "rel-1",
  title: "Blue Hours",
  artist: "The Lanterns",
  date: "1999-03-01",
  originalDate: "1998",
  country: "GB",
  genre: null,
  label: null,
  catalogNumber: null,
  tracks: [1, 2, 3].map((number) => ({ number, title: `Song ${number}` })),
  ...change,
});

const disc = (albums: AlbumMeta[]): LoadedDisc => ({
  drive: "sr0",
  discId: "abc",
  tracks: [1, 2, 3].map((number) => ({ number, seconds: 200, preEmphasis: false })),
  albums,
  online: true,
  ctdbRips: 5,
});

const withDisc: Drive = { id: "sr0", vendor: "HL-DT-ST", product: "DVDRAM", revision: "1.00", hasDisc: true };

/**
 * A bridge whose answers the test controls: `drives` and `cover` wait for the test unless told to
 * answer at once, and every call is logged.
 */
function fakeBridge(settings: Partial<RipSettings> = {}, loaded: LoadedDisc = disc([album()])) {
  const calls: string[] = [];
  const pendingDrives: ReturnType<typeof deferred<Drive[]>>[] = [];
  const pendingCovers: ReturnType<typeof deferred<string | null>>[] = [];
  let ripping = false;
  const saved: RipSettings[] = [];
  const commands: RipperCommands = {
    getSettings: async () => ({ folder: "/home/u/Music", format: "flac", quality: { mp3: "320", aacKbps: 192 }, readSpeed: null, ejectWhenDone: false, ripOnInsert: false, addToSonvella: false, autoplayOffered: true, offsets: {}, ...settings }),
    saveSettings: async (record) => void saved.push(record),
    drives: () => {
      calls.push("drives");
      const answer = deferred<Drive[]>();
      pendingDrives.push(answer);
      return answer.promise;
    },
    loadDisc: async () => {
      calls.push("load_disc");
      return structuredClone(loaded);
    },
    cover: () => {
      calls.push("cover");
      const answer = deferred<string | null>();
      pendingCovers.push(answer);
      return answer.promise;
    },
    startRip: async () => {
      calls.push("start_rip");
      if (ripping) throw new Error("Already ripping");
      ripping = true;
      return null;
    },
    stop: async () => void calls.push("stop"),
    skipTrack: async () => null,
    eject: async () => null,
    account: async () => null,
    cdAutoplay: async () => true,
    setCdAutoplay: async () => null,
    upload: async () => null,
  };
  const count = (name: string) => calls.filter((call) => call === name).length;
  return { commands, calls, count, pendingDrives, pendingCovers, saved };
}

function fakeClock() {
  const ticks: (() => void)[] = [];
  const timers = new Map<number, { ms: number; run: () => void }>();
  let next = 0;
  const clock: RipperClock = {
    now: () => 0,
    every: (_ms, tick) => {
      ticks.push(tick);
      return () => ticks.splice(ticks.indexOf(tick), 1);
    },
    after: (ms, run) => {
      const id = next++;
      timers.set(id, { ms, run });
      return () => timers.delete(id);
    },
  };
  // Runs the waiting timers of `ms` milliseconds, as if that much time had passed.
  const pass = (ms: number) => {
    for (const [id, timer] of [...timers]) {
      if (timer.ms > ms) continue;
      timers.delete(id);
      timer.run();
    }
  };
  return { clock, tick: () => ticks.forEach((tick) => tick()), pass };
}

/** A tab's session storage, which outlives the page's reload. */
function tabStore() {
  const values = new Map<string, string>();
  return runningRipMemory({
    get: (key) => values.get(key) ?? null,
    set: (key, value) => (values.set(key, value), true),
    remove: (key) => void values.delete(key),
    getJson: (key) => (values.has(key) ? JSON.parse(values.get(key)!) : null),
    setJson: (key, value) => void values.set(key, JSON.stringify(value)),
  });
}

async function started(bridge: ReturnType<typeof fakeBridge>, memory = tabStore()) {
  const { clock, tick, pass } = fakeClock();
  const session = new RipperSession(bridge.commands, clock, memory);
  void session.start();
  await flush();
  return { session, tick, pass };
}

describe("the drive poll", () => {
  it("skips ticks while a slow answer is out, so an old answer never loads the disc again", async () => {
    const bridge = fakeBridge();
    const { session, tick } = await started(bridge);
    expect(bridge.count("drives")).toBe(1);
    tick();
    tick();
    expect(bridge.count("drives")).toBe(1);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    expect(session.snapshot.state).toBe("ready");
    // The next polls see the same disc, slow or not: it stays loaded once.
    tick();
    tick();
    bridge.pendingDrives[1].resolve([withDisc]);
    await flush();
    tick();
    bridge.pendingDrives[2].resolve([withDisc]);
    await flush();
    expect(bridge.count("drives")).toBe(3);
    expect(bridge.count("load_disc")).toBe(1);
  });

  it("picks the first drive with a disc, and forgets the disc once the drive is empty", async () => {
    const bridge = fakeBridge();
    const { session, tick } = await started(bridge);
    const empty = { ...withDisc, id: "sr1", hasDisc: false };
    bridge.pendingDrives[0].resolve([empty, withDisc]);
    await flush();
    expect(session.snapshot.drive?.id).toBe("sr0");
    tick();
    bridge.pendingDrives[1].resolve([{ ...withDisc, hasDisc: false }]);
    await flush();
    expect(session.snapshot.state).toBe("empty");
    tick();
    bridge.pendingDrives[2].resolve([withDisc]);
    await flush();
    expect(bridge.count("load_disc")).toBe(2);
    tick();
    bridge.pendingDrives[3].reject(new Error("gone"));
    await flush();
    expect(session.snapshot.state).toBe("noDrive");
  });
});

describe("ripping on insert", () => {
  it("starts an exact match by itself once its cover has answered", async () => {
    const bridge = fakeBridge({ ripOnInsert: true });
    const { session } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    expect(bridge.count("start_rip")).toBe(0);
    bridge.pendingCovers.forEach((cover) => cover.resolve(null));
    await flush();
    expect(bridge.count("start_rip")).toBe(1);
    expect(session.snapshot.state).toBe("ripping");
  });

  it.each([
    ["a close match", album({ close: true })],
    ["names from the CD", album({ source: "cdtext", releaseId: null })],
  ])("leaves %s for the user", async (_name, found) => {
    const bridge = fakeBridge({ ripOnInsert: true }, disc([found]));
    const { session } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    bridge.pendingCovers.forEach((cover) => cover.resolve(null));
    await flush();
    expect(bridge.count("start_rip")).toBe(0);
    expect(session.snapshot.state).toBe("ready");
  });

  it("sends one start when the user presses Rip CD while the automatic rip waits for the cover", async () => {
    const bridge = fakeBridge({ ripOnInsert: true });
    const { session, tick } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    await session.startRip([1, 2, 3]);
    bridge.pendingCovers.forEach((cover) => cover.resolve("data:image/jpeg;base64,AA=="));
    await flush();
    tick();
    bridge.pendingDrives[1]?.resolve([withDisc]);
    await flush();
    expect(bridge.count("start_rip")).toBe(1);
    expect(session.snapshot.state).toBe("ripping");
  });
});

describe("a rip", () => {
  it("is started once however often it is asked", async () => {
    const bridge = fakeBridge();
    const { session } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    await session.startRip([1, 2]);
    // The screen is already ripping: a second press sends nothing and shows no refusal.
    await session.startRip([1, 2]);
    expect(bridge.count("start_rip")).toBe(1);
    expect(session.snapshot.state).toBe("ripping");
  });

  it("shows a refused start when no rip of ours is running", async () => {
    const bridge = fakeBridge();
    bridge.commands.startRip = async () => {
      throw new Error("Insert a CD first");
    };
    const { session } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    await session.startRip([1]);
    expect(session.snapshot).toMatchObject({ state: "error", error: "Insert a CD first" });
  });

  it("returns to the album with the same edits and picks when stopped", async () => {
    const bridge = fakeBridge();
    const { session } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    session.edit({ title: "Blue Hours (Remaster)", date: "2001", track: { number: 2, title: "Second Song" } });
    session.togglePick(3);
    await session.startRip([...session.snapshot.picked]);
    session.stopRip();
    expect(bridge.count("stop")).toBe(1);
    await session.onRipFinished({ type: "stopped" });
    const { state, album: edited, picked } = session.snapshot;
    expect(state).toBe("ready");
    expect(edited).toMatchObject({ title: "Blue Hours (Remaster)", date: "2001", originalDate: null });
    expect(edited?.tracks[1].title).toBe("Second Song");
    expect([...picked]).toEqual([1, 2]);
  });

  it("a stop the drive doesn't answer for 10 s turns stuck, and the rip's end clears it", async () => {
    const bridge = fakeBridge();
    const { session, pass } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    await session.startRip([1]);
    session.stopRip();
    pass(9_999);
    expect(session.snapshot.stop).toEqual({ stuck: false });
    pass(10_000);
    expect(session.snapshot.stop).toEqual({ stuck: true });
    await session.onRipFinished({ type: "stopped" });
    expect(session.snapshot).toMatchObject({ stop: null, state: "ready" });
  });

  it("a finished rip goes to the Kestle when asked and signed in, and the upload line follows it", async () => {
    const bridge = fakeBridge({ addToSonvella: true });
    const uploaded: string[] = [];
    bridge.commands.account = async () => ({ email: "ada@example.com" });
    bridge.commands.upload = async (folder) => void uploaded.push(folder);
    const { session } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    await session.startRip([1]);
    const report = { folder: "/home/u/Music/The Lanterns - Blue Hours", dr: null, tracks: [] };
    await session.onRipFinished({ type: "done", report });
    expect(uploaded).toEqual([report.folder]);
    expect(session.snapshot).toMatchObject({ upload: { kind: "sending", sent: 0, total: 1 }, ripOf: { title: "Blue Hours", ctdbRips: 5 } });
    session.onUpload({ sent: 4, total: 10 });
    expect(session.snapshot.upload).toEqual({ kind: "sending", sent: 4, total: 10 });
    session.onUploadFinished({ type: "done", added: 2, skipped: 1 });
    expect(session.snapshot.upload).toEqual({ kind: "done", added: 2, skipped: 1 });
  });

  it("keeps polls from changing the screen while it runs", async () => {
    const bridge = fakeBridge();
    const { session, tick } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    await session.startRip([1]);
    tick();
    bridge.pendingDrives[1].resolve([]);
    await flush();
    expect(session.snapshot).toMatchObject({ state: "ripping", drive: { id: "sr0" } });
  });
});

describe("a page reloaded during a rip", () => {
  /** A screen of a tab with a disc loaded, and that tab's memory. */
  async function tabWithDisc() {
    const memory = tabStore();
    const bridge = fakeBridge();
    const { session } = await started(bridge, memory);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    return { before: session, memory };
  }

  it("follows the rip that still runs, with what it had done, to its end", async () => {
    const { before, memory } = await tabWithDisc();
    before.togglePick(3);
    await before.startRip([...before.snapshot.picked]);
    before.onRip({ type: "plan", recheck: [2] });
    before.onRip({ type: "trackDone", track: { number: 1, file: "/m/01.flac", bytes: 10, outcome: { kind: "verified", matches: 3 } } });
    before.onRip({ type: "track", number: 2, step: "reading", fraction: 0.5, slow: false });
    before.dispose();

    const bridge = fakeBridge();
    bridge.commands.loadDisc = async () => {
      throw new Error(RIP_BUSY);
    };
    const { session } = await started(bridge, memory);
    expect(session.snapshot).toMatchObject({ state: "ripping", album: { title: "Blue Hours" }, ripOf: { title: "Blue Hours" }, drive: { id: "sr0" } });
    expect([...session.snapshot.run!.tracks.keys()]).toEqual([1, 2]);
    expect(session.snapshot.run!.tracks.get(1)).toMatchObject({ fraction: 1, outcome: { kind: "verified" } });
    expect(session.snapshot.run!.recheck).toEqual([2]);
    // Polls leave it alone, and its end shows as any rip's.
    bridge.pendingDrives[0]?.resolve([withDisc]);
    await flush();
    expect(session.snapshot.state).toBe("ripping");
    await session.onRipFinished({ type: "done", report: { folder: "/m", dr: null, tracks: [] } });
    expect(session.snapshot).toMatchObject({ state: "done", report: { folder: "/m" } });
    expect(memory.read()).toBeNull();
  });

  it("comes back with the tracks already read as read and the share done where it was", async () => {
    const { before, memory } = await tabWithDisc();
    await before.startRip([1, 2, 3]);
    for (const fraction of [0.2, 0.6, 1]) before.onRip({ type: "track", number: 1, step: "reading", fraction, slow: false });
    for (const fraction of [0.3, 1]) before.onRip({ type: "track", number: 2, step: "reading", fraction, slow: false });
    before.onRip({ type: "verifying" });
    before.onRip({ type: "plan", recheck: [1, 2, 3] });
    for (const fraction of [0.1, 0.4]) before.onRip({ type: "track", number: 1, step: "checking", fraction, slow: false });
    const share = (session: RipperSession) => overallProgress(session.snapshot.run!, (n) => session.secondsOf(n), false).done;
    const shown = share(before);
    before.keepNow(); // the page going away
    before.dispose();

    const bridge = fakeBridge();
    bridge.commands.loadDisc = async () => {
      throw new Error(RIP_BUSY);
    };
    const { session } = await started(bridge, memory);
    const tracks = session.snapshot.run!.tracks;
    expect(tracks.get(1)).toMatchObject({ step: "checking", read: 1, check: 0.4 });
    expect(tracks.get(2)).toMatchObject({ step: "reading", read: 1, fraction: 1 });
    expect(tracks.get(3)).toMatchObject({ step: "waiting" });
    expect(session.snapshot.run!.phase).toBe("after");
    expect(share(session)).toBeCloseTo(shown);
  });

  it("shows the disc ready when the rip ended while nobody listened", async () => {
    const { before, memory } = await tabWithDisc();
    await before.startRip([1]);
    before.dispose();
    const { session } = await started(fakeBridge(), memory);
    await flush();
    expect(session.snapshot).toMatchObject({ state: "ready", run: null });
    expect(memory.read()).toBeNull();
  });

  it("without a rip of its own, the end of another's loads the disc instead of a result over nothing", async () => {
    const bridge = fakeBridge();
    let busy = true;
    bridge.commands.loadDisc = async () => {
      if (busy) throw new Error(RIP_BUSY);
      return disc([album()]);
    };
    const { session } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    expect(session.snapshot).toMatchObject({ state: "error", error: RIP_BUSY });
    busy = false;
    await session.onRipFinished({ type: "done", report: { folder: "/m", dr: null, tracks: [] } });
    bridge.pendingDrives.at(-1)!.resolve([withDisc]);
    await flush();
    expect(session.snapshot).toMatchObject({ state: "ready", report: null });
  });
});

describe("settings", () => {
  it("saves format then quality changed at once as one record holding both", async () => {
    const bridge = fakeBridge();
    const { session } = await started(bridge);
    session.changeSettings({ format: "mp3" });
    session.changeSettings({ quality: { mp3: "v0", aacKbps: 192 } });
    await flush();
    expect(bridge.saved.at(-1)).toMatchObject({ format: "mp3", quality: { mp3: "v0" } });
  });
});

describe("choosing and AutoPlay", () => {
  it("Not this one? takes another release as the lookup gave it, with all its tracks picked", async () => {
    const other = album({ releaseId: "rel-2", title: "Blue Hours (Deluxe)", tracks: [1, 2].map((number) => ({ number, title: `Take ${number}` })) });
    const bridge = fakeBridge({}, disc([album(), other]));
    const { session } = await started(bridge);
    bridge.pendingDrives[0].resolve([withDisc]);
    await flush();
    session.edit({ title: "Typed over" });
    session.togglePick(1);
    session.choose(1);
    expect(session.snapshot).toMatchObject({ chosen: 1, album: { title: "Blue Hours (Deluxe)" } });
    expect([...session.snapshot.picked]).toEqual([1, 2]);
  });

  it.each([
    ["Yes turns it on", null, { autoplay: true, notice: "" }],
    ["a refusal is said in the notice line", "The desktop's settings can't be written", { autoplay: false, notice: "The desktop's settings can't be written" }],
  ])("%s", async (_what, refusal, expected) => {
    const bridge = fakeBridge({ autoplayOffered: false });
    bridge.commands.cdAutoplay = async () => false;
    bridge.commands.setCdAutoplay = async () => {
      if (refusal) throw new Error(refusal);
      return null;
    };
    const { session } = await started(bridge);
    await session.setAutoplay(true);
    expect(session.snapshot).toMatchObject(expected);
    expect(session.snapshot.settings?.autoplayOffered).toBe(refusal === null);
  });
});
