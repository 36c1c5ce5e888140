import { describe, expect, it } from "vitest";
import { overallProgress } from "./progress";
import { RipperSession, type RipperClock, type RipperCommands } from "./session";
import type { AlbumMeta, Drive, LoadedDisc, RipRecord, RipSettings } from "./types";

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
  /** What the program's record answers; a test may make it wait. */
  const program: { record: RipRecord | null; answer?: Promise<RipRecord | null> } = { record: null };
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
    ripRecord: async () => {
      calls.push("rip_record");
      return program.answer ?? structuredClone(program.record);
    },
  };
  const count = (name: string) => calls.filter((call) => call === name).length;
  return { commands, calls, count, pendingDrives, pendingCovers, saved, program };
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

async function started(bridge: ReturnType<typeof fakeBridge>) {
  const { clock, tick, pass } = fakeClock();
  const session = new RipperSession(bridge.commands, clock);
  void session.start();
  await flush();
  return { session, tick, pass };
}

/** A screen started as above, whose first look at the drives finds the disc. */
async function startedWithDisc(bridge: ReturnType<typeof fakeBridge>) {
  const screen = await started(bridge);
  bridge.pendingDrives[0].resolve([withDisc]);
  await flush();
  return screen;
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
    const { session } = await startedWithDisc(bridge);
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
    const { session } = await startedWithDisc(bridge);
    bridge.pendingCovers.forEach((cover) => cover.resolve(null));
    await flush();
    expect(bridge.count("start_rip")).toBe(0);
    expect(session.snapshot.state).toBe("ready");
  });

  it("sends one start when the user presses Rip CD while the automatic rip waits for the cover", async () => {
    const bridge = fakeBridge({ ripOnInsert: true });
    const { session, tick } = await startedWithDisc(bridge);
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
    const { session } = await startedWithDisc(bridge);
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
    const { session } = await startedWithDisc(bridge);
    await session.startRip([1]);
    expect(session.snapshot).toMatchObject({ state: "error", error: "Insert a CD first" });
  });

  it("returns to the album with the same edits and picks when stopped", async () => {
    const bridge = fakeBridge();
    const { session } = await startedWithDisc(bridge);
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
    const { session, pass } = await startedWithDisc(bridge);
    await session.startRip([1]);
    session.stopRip();
    pass(9_999);
    expect(session.snapshot.stop).toEqual({ stuck: false });
    pass(10_000);
    expect(session.snapshot.stop).toEqual({ stuck: true });
    await session.onRipFinished({ type: "stopped" });
    expect(session.snapshot).toMatchObject({ stop: null, state: "ready" });
  });

  it("after a finished rip, the upload line shows what the program started and only ever moves forward", async () => {
    const bridge = fakeBridge({ addToSonvella: true });
    const { session } = await startedWithDisc(bridge);
    await session.startRip([1]);
    bridge.program.record = recordOf({ finished: { type: "done", report: REPORT }, upload: { kind: "sending", sent: 0, total: 1 } });
    await session.onRipFinished({ type: "done", report: REPORT });
    expect(session.snapshot).toMatchObject({ upload: { kind: "sending", sent: 0, total: 1 }, ripOf: { title: "Blue Hours", ctdbRips: 5 } });
    session.onUpload({ sent: 4, total: 10 });
    expect(session.snapshot.upload).toEqual({ kind: "sending", sent: 4, total: 10 });
    session.onUpload({ sent: 2, total: 10 });
    session.onUploadFinished({ type: "done", added: 2, skipped: 1 });
    session.onUpload({ sent: 9, total: 10 });
    expect(session.snapshot.upload).toEqual({ kind: "done", added: 2, skipped: 1 });
  });

  it("draws every row of the result from the report's outcomes, whatever events were lost", async () => {
    const bridge = fakeBridge();
    const { session } = await startedWithDisc(bridge);
    await session.startRip([1, 2]);
    // Track 2's end never reached the page (its stream dropped meanwhile): it was last heard checking.
    session.onRip({ type: "track", number: 2, step: "checking", fraction: 0.62, slow: false });
    const tracks = [1, 2].map((number) => ({ number, file: `0${number}.flac`, bytes: 1, outcome: { kind: "readTwice" as const } }));
    await session.onRipFinished({ type: "done", report: { ...REPORT, tracks } });
    for (const number of [1, 2])
      expect(session.snapshot.run?.tracks.get(number)).toMatchObject({ step: "saving", outcome: { kind: "readTwice" } });
  });

  it("keeps polls from changing the screen while it runs", async () => {
    const bridge = fakeBridge();
    const { session, tick } = await startedWithDisc(bridge);
    await session.startRip([1]);
    tick();
    bridge.pendingDrives[1].resolve([]);
    await flush();
    expect(session.snapshot).toMatchObject({ state: "ripping", drive: { id: "sr0" } });
  });
});

const REPORT = { folder: "/m/The Lanterns - Blue Hours", dr: null, tracks: [] };

/** The program's record of a rip of tracks 1 and 2 of the disc, with `change` over it. */
function recordOf(change: Partial<RipRecord> = {}): RipRecord {
  const loaded = disc([album(), album({ releaseId: "rel-2", title: "Blue Hours (Deluxe)" })]);
  return {
    rip: 1,
    running: false,
    discLoadedSince: false,
    drive: withDisc,
    disc: loaded,
    album: { ...loaded.albums[1], title: "Blue Hours, as typed" },
    tracks: [1, 2],
    settings: { folder: "/m", format: "mp3", quality: { mp3: "v0", aacKbps: 192 } },
    phase: "after",
    recheck: [2],
    progress: [
      { number: 1, step: "saving", fraction: 1, slow: false, read: 1, check: 0, outcome: { kind: "verified", matches: 3 } },
      { number: 2, step: "checking", fraction: 0.62, slow: false, read: 1, check: 0.62, outcome: null },
    ],
    finished: null,
    upload: { kind: "idle" },
    ...change,
  };
}

describe("a screen that comes up draws the latest rip from the program's record", () => {
  it("follows a rip that runs, from where it is, to its end", async () => {
    const bridge = fakeBridge();
    bridge.program.record = recordOf({ running: true });
    const { session } = await started(bridge);
    expect(session.snapshot).toMatchObject({
      state: "ripping",
      drive: { id: "sr0" },
      chosen: 1,
      album: { title: "Blue Hours, as typed" },
      picked: new Set([1, 2]),
      ripOf: { title: "Blue Hours, as typed", ctdbRips: 5 },
      ripSettings: { format: "mp3", quality: { mp3: "v0" }, addToSonvella: false },
    });
    const run = session.snapshot.run!;
    expect(run).toMatchObject({ phase: "after", recheck: [2] });
    expect(run.tracks.get(1)).toMatchObject({ step: "saving", outcome: { kind: "verified", matches: 3 } });
    expect(run.tracks.get(2)).toEqual({ step: "checking", fraction: 0.62, slow: false, read: 1, check: 0.62 });
    expect(overallProgress(run, (n) => session.secondsOf(n), true).done).toBeCloseTo((1 + 1 + 0.62) / 3);
    // Polls leave it alone, and its end shows as any rip's.
    bridge.pendingDrives[0]?.resolve([withDisc]);
    await flush();
    expect(session.snapshot.state).toBe("ripping");
    await session.onRipFinished({ type: "done", report: REPORT });
    expect(session.snapshot).toMatchObject({ state: "done", report: REPORT });
  });

  it.each([
    ["done", { type: "done", report: REPORT } as const, { state: "done", report: REPORT, ripped: true, upload: { kind: "done", added: 2, skipped: 0 } }],
    ["failed", { type: "failed", message: "The drive is gone" } as const, { state: "error", error: "The drive is gone", report: null }],
    ["stopped", { type: "stopped" } as const, { state: "ready", report: null, album: { title: "Blue Hours, as typed" } }],
  ])("shows a rip that ended %s while no page listened as its end would have", async (_name, finished, shown) => {
    const bridge = fakeBridge();
    bridge.program.record = recordOf({ finished, upload: finished.type === "done" ? { kind: "done", added: 2, skipped: 0 } : { kind: "idle" } });
    const { session } = await startedWithDisc(bridge);
    expect(session.snapshot).toMatchObject(shown);
    expect(bridge.count("load_disc")).toBe(0);
  });

  it("applies the events that come while the record is on its way after it, so a track's end isn't lost", async () => {
    const bridge = fakeBridge();
    let answer!: (record: RipRecord) => void;
    bridge.program.answer = new Promise((resolve) => (answer = resolve));
    const { session } = await started(bridge);
    const track = { number: 2, file: "/m/02.mp3", bytes: 10, outcome: { kind: "readTwice" } } as const;
    session.onRip({ type: "trackDone", track });
    answer(recordOf({ running: true }));
    await flush();
    expect(session.snapshot.run!.tracks.get(2)).toMatchObject({ step: "saving", fraction: 1, outcome: { kind: "readTwice" } });
  });

  it("leaves a rip whose disc was loaded again since to the last-rip card, and shows the drive as it is", async () => {
    const bridge = fakeBridge();
    bridge.program.record = recordOf({ finished: { type: "done", report: REPORT }, discLoadedSince: true });
    const { session } = await startedWithDisc(bridge);
    expect(session.snapshot).toMatchObject({ state: "ready", report: REPORT, ripped: true, album: { title: "Blue Hours" } });
    expect(bridge.count("load_disc")).toBe(1);
  });

  it("catches up from the record when the page comes back from the browser's cache", async () => {
    const bridge = fakeBridge();
    bridge.program.record = recordOf({ running: true });
    const { session } = await started(bridge);
    bridge.program.record = recordOf({ finished: { type: "done", report: REPORT }, upload: { kind: "done", added: 2, skipped: 0 } });
    await session.catchUp();
    expect(session.snapshot).toMatchObject({ state: "done", report: REPORT, upload: { kind: "done", added: 2 } });
  });

  it("takes up a rip another tab started when its first event comes", async () => {
    const bridge = fakeBridge();
    const { session } = await startedWithDisc(bridge);
    expect(session.snapshot.state).toBe("ready");
    bridge.program.record = recordOf({ running: true });
    session.onRip({ type: "track", number: 2, step: "checking", fraction: 0.7, slow: false });
    await flush();
    expect(session.snapshot).toMatchObject({ state: "ripping", album: { title: "Blue Hours, as typed" } });
    expect(session.snapshot.run!.tracks.get(2)).toMatchObject({ check: 0.7 });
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
    const { session } = await startedWithDisc(bridge);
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
