import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wrapStorage } from "../services/storage";
import { IDLE_RELOAD_MS, Player, RESUME_KEY, type AudioLike, type PlayerDeps } from "./player";
import { playButtonState, QUEUE_KEY, type PlayerTrack } from "./queue";

// What the page's audio element does, as far as the player uses it; tests fire its events.
class FakeAudio extends EventTarget implements AudioLike {
  src = "";
  preload = "";
  currentTime = 0;
  duration = NaN;
  paused = true;
  ended = false;
  volume = 1;
  muted = false;
  hidden = false;
  seekable = { length: 0, end: () => 0 };
  loads = 0;
  private attributes = new Map<string, string>();
  constructor(private playable: Set<string>) {
    super();
  }
  load() {
    this.loads++;
    this.currentTime = 0;
    this.ended = false;
    this.paused = true;
  }
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  canPlayType(type: string) {
    return this.playable.has(type) ? "probably" : "";
  }
  setAttribute(name: string, value: string) {
    this.attributes.set(name, value);
  }
  getAttribute(name: string) {
    return name === "src" ? (this.src || null) : (this.attributes.get(name) ?? null);
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
    this.attributes.delete(name);
  }
  hasAttribute(name: string) {
    return this.getAttribute(name) !== null;
  }
  fire(type: string) {
    this.dispatchEvent(new Event(type));
  }
  /** Reaches a position as playback would, with a time update. */
  at(seconds: number) {
    this.currentTime = seconds;
    this.fire("timeupdate");
  }
}

function memoryArea(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    key: (i: number) => [...map.keys()][i] ?? null,
    getItem: (key: string) => map.get(key) ?? null,
    setItem: (key: string, value: string) => void map.set(key, String(value)),
    removeItem: (key: string) => void map.delete(key),
    clear: () => map.clear(),
  };
}

const track = (n: number, extra: Partial<PlayerTrack> = {}): PlayerTrack => ({
  id: `t${n}`,
  title: `Song ${n}`,
  artist: "Artist",
  album: "Album",
  duration: 240,
  suffix: "flac",
  ...extra,
});

function setUp(overrides: Partial<PlayerDeps> = {}, playable = ["audio/flac"]) {
  const elements: FakeAudio[] = [];
  const reports: [string, string][] = [];
  const toasts: string[] = [];
  const localArea = memoryArea();
  const deps: PlayerDeps = {
    createAudio: () => {
      const element = new FakeAudio(new Set(playable));
      elements.push(element);
      return element;
    },
    local: wrapStorage(() => localArea),
    session: wrapStorage(memoryArea),
    streamUrl: (id, kind) => `/api/stream/${id}${kind === "original" ? "" : `?${kind}`}`,
    report: async (id, stage) => void reports.push([id, stage]),
    radio: async () => ({ tracks: [] }),
    probe: async () => ({ status: 200 }),
    toast: (text) => void toasts.push(text),
    ...overrides,
  };
  const player = new Player(deps);
  const active = () => elements.find((e) => e.src !== "" && e === elements[Number(activeIndex())])!;
  const activeIndex = () => (player as unknown as { active: number }).active;
  const el = () => elements[activeIndex()];
  const start = () => {
    el().duration = player.get().duration || 240;
    el().fire("durationchange");
    el().fire("playing");
  };
  return { player, elements, reports, toasts, localArea, el, start, active };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("player", () => {
  it("preloads the next track in the last 30 s and swaps elements on ended", () => {
    const { player, elements, el, start } = setUp();
    player.playTracks([track(1), track(2)]);
    start();
    const first = el();
    el().at(200);
    expect(elements[1].src).toBe("");
    el().at(211);
    expect(elements[1].src).toBe("/api/stream/t2");
    const spareLoads = elements[1].loads;
    first.ended = true;
    first.fire("ended");
    expect(el()).toBe(elements[1]);
    expect(elements[1].loads).toBe(spareLoads);
    expect(elements[1].currentTime).toBe(0);
    expect(player.get().queue.index).toBe(1);
    expect(first.src).toBe("");
    expect(elements[1].paused).toBe(false);
  });

  it("drops the preload when another item becomes next", () => {
    const { player, elements, el, start } = setUp();
    player.playTracks([track(1), track(2), track(3)]);
    start();
    el().at(220);
    expect(elements[1].src).toBe("/api/stream/t2");
    player.move(2, 1);
    expect(elements[1].src).toBe("");
  });

  it.each([
    ["a 4:00 track", 240, [5, 30, 100, 120, 200], ["now", "play", "listen"]],
    ["a 50 s track", 50, [10, 25, 40], ["now", "both"]],
    ["a seek from 0:05 to 3:00", 240, [5, 180, 190], ["now", "both"]],
  ])("reports %s", (_, duration, positions, stages) => {
    const { player, reports, el, start } = setUp();
    player.playTracks([track(1, { duration })]);
    start();
    for (const p of positions) el().at(p);
    expect(reports).toEqual(stages.map((stage) => ["t1", stage]));
  });

  it("stops after three unplayable tracks in a row, skipping 1500 ms apart", async () => {
    const { player, el, toasts } = setUp({ probe: async () => ({ status: 500 }) });
    player.playTracks([1, 2, 3, 4].map((n) => track(n)));
    for (const expected of [1, 2]) {
      el().fire("error");
      await vi.advanceTimersByTimeAsync(0);
      expect(player.get()).toMatchObject({ status: "loading", error: "This track could not be played." });
      await vi.advanceTimersByTimeAsync(1499);
      expect(player.get().queue.index).toBe(expected - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(player.get().queue.index).toBe(expected);
    }
    el().fire("error");
    await vi.advanceTimersByTimeAsync(2000);
    const text = "3 tracks in a row couldn't be played, so playback stopped.";
    expect(player.get()).toMatchObject({ status: "paused", error: text });
    expect(player.get().queue.index).toBe(2);
    expect(toasts).toEqual([text]);
  });

  it("retries a busy stream after 1.5 and 3 s, then gives up", async () => {
    const { player, el } = setUp({ probe: async () => ({ status: 503, code: "busy" }) });
    player.playTracks([track(1)]);
    const loads = () => el().loads;
    const before = loads();
    el().fire("error");
    await vi.advanceTimersByTimeAsync(1499);
    expect(loads()).toBe(before);
    expect(player.get().status).toBe("loading");
    await vi.advanceTimersByTimeAsync(1);
    expect(loads()).toBe(before + 1);
    el().fire("error");
    await vi.advanceTimersByTimeAsync(2999);
    expect(loads()).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads()).toBe(before + 2);
    el().fire("error");
    await vi.advanceTimersByTimeAsync(5000);
    expect(player.get()).toMatchObject({ status: "paused", error: "Busy, try again in a moment." });
  });

  it("falls back to FLAC for a stream it can't decode and keeps that choice for the track", async () => {
    const alac = track(1, { suffix: "m4a", sonvella: true });
    const { player, el } = setUp({}, ["audio/flac"]);
    player.playTracks([alac, track(2, { suffix: "m4a", sonvella: false, contentType: "audio/mp4" })]);
    // No ALAC here: the first choice is already FLAC, kept by the stream attribute.
    expect(el().src).toBe("/api/stream/t1?flac");
    expect(player.get().streamAs).toBe("flac");
    el().fire("error");
    await vi.advanceTimersByTimeAsync(0);
    expect(el().src).toBe("/api/stream/t1?data-saver");
    player.next();
    expect(el().src).toBe("/api/stream/t2?data-saver");
    player.prev();
    player.prev();
    expect(el().src).toBe("/api/stream/t1?data-saver");
  });

  it("shows the server's text for too many players and toasts it", async () => {
    const message = "You're playing on 3 other devices.";
    const { player, el, toasts } = setUp({ probe: async () => ({ status: 409, code: "too_many_players", message }) });
    player.playTracks([track(1), track(2)]);
    el().fire("error");
    await vi.advanceTimersByTimeAsync(0);
    expect(player.get()).toMatchObject({ status: "paused", error: message });
    expect(toasts).toEqual([message]);
  });

  it.each([
    [0, "Could not reach the server."],
    [404, "This track is no longer in your library."],
    [500, "This track could not be played."],
  ])("names a failed stream's probe status %i in words", async (status, text) => {
    const { player, el } = setUp({ probe: async () => ({ status }) });
    player.playTracks([track(1)]);
    el().fire("error");
    await vi.advanceTimersByTimeAsync(0);
    expect(player.get()).toMatchObject({ status: "paused", error: text });
  });

  it("marks a queue that ran out, so its source's button starts it over", async () => {
    const album = { type: "album" as const, id: "a1" };
    const buttonOf = (player: Player) => {
      const { queue, status, ended } = player.get();
      return playButtonState(queue, status === "playing", album, ended);
    };
    // The last track plays to its end.
    const played = setUp();
    played.player.setKeepPlaying(false);
    played.player.playTracks([track(1), track(2)], 1, album);
    played.start();
    played.el().ended = true;
    played.el().fire("ended");
    expect(played.player.get()).toMatchObject({ status: "paused", ended: true });
    expect(buttonOf(played.player)).toBe("play");
    // Seeking back into the last song takes the queue off its end: the source resumes there.
    played.player.seek(60);
    expect(played.player.get().ended).toBe(false);
    expect(buttonOf(played.player)).toBe("resume");
    played.el().ended = true;
    played.el().fire("ended");
    // A pause halfway is resumed, not started over.
    played.player.jump(1);
    played.el().ended = false;
    played.start();
    played.player.pause();
    played.el().fire("pause");
    expect(buttonOf(played.player)).toBe("resume");

    // The last track fails with nothing after it.
    const failed = setUp({ probe: async () => ({ status: 404 }) });
    failed.player.setKeepPlaying(false);
    failed.player.playTracks([track(1), track(2)], 1, album);
    failed.el().fire("error");
    await vi.advanceTimersByTimeAsync(0);
    expect(buttonOf(failed.player)).toBe("play");
    // ...and so it does after a reload, though its time says it had only begun.
    failed.player.forUser("u1");
    failed.player.saveNow();
    const reloaded = setUp({ local: wrapStorage(() => failed.localArea) });
    expect(buttonOf(reloaded.player)).toBe("play");

    // A queue saved at the end of its last track starts again after a reload.
    played.player.forUser("u1");
    played.player.jump(1);
    played.start();
    played.el().at(239.5);
    played.player.saveNow();
    const restored = setUp({ local: wrapStorage(() => played.localArea) });
    expect(buttonOf(restored.player)).toBe("play");
    restored.player.seek(30);
    expect(buttonOf(restored.player)).toBe("resume");
  });

  // The window's web view lets go of an idle element's stream and never fetches it again.
  it.each([
    { what: "Play at the end of the queue", stop: "ended", act: (p: Player) => p.play(), from: 0, playing: true },
    { what: "a seek in a paused song", stop: "paused", act: (p: Player) => p.seek(30), from: 30, playing: false },
    { what: "Previous in a paused song", stop: "paused", act: (p: Player) => p.prev(), from: 0, playing: false },
  ])("loads the stream afresh for $what after a long idle, and not after a short one", ({ stop, act, from, playing }) => {
    for (const idle of [IDLE_RELOAD_MS - 1000, IDLE_RELOAD_MS + 1000]) {
      const { player, el, start } = setUp();
      player.setKeepPlaying(false);
      player.playTracks([track(1), track(2)], 1);
      start();
      el().at(100);
      if (stop === "ended") {
        el().ended = true;
        el().fire("ended");
      } else {
        player.pause();
        el().fire("pause");
      }
      const loads = el().loads;
      vi.advanceTimersByTime(idle);
      act(player);
      const reloaded = idle > IDLE_RELOAD_MS;
      expect(el().loads).toBe(reloaded ? loads + 1 : loads);
      if (reloaded) {
        el().duration = 240;
        el().fire("loadedmetadata");
      }
      expect(el().currentTime).toBe(from);
      expect(el().paused).toBe(!playing);
    }
  });

  it("drives the system's media controls: actions, metadata with art, position, and clears on stop", () => {
    const handlers = new Map<string, MediaSessionActionHandler>();
    const positions: MediaPositionState[] = [];
    const session = {
      metadata: null as MediaMetadata | null,
      setActionHandler: (action: MediaSessionAction, handler: MediaSessionActionHandler) => {
        if (action === "stop") throw new TypeError("not offered here");
        handlers.set(action, handler);
      },
      setPositionState: (state: MediaPositionState) => void positions.push(state),
    };
    vi.stubGlobal("MediaMetadata", class {
      constructor(readonly init: MediaMetadataInit) {}
    });
    try {
      const { player, el, start } = setUp({ mediaSession: session as unknown as MediaSession, artBase: "https://app.test" });
      // An action the web view refuses is skipped, the rest are there.
      expect([...handlers.keys()].sort()).toEqual(["nexttrack", "pause", "play", "previoustrack", "seekbackward", "seekforward", "seekto"]);
      player.playTracks([track(1, { album: "Far", albumId: "a 1", hasArt: true, artVersion: 3 }), track(2)]);
      const init = (session.metadata as unknown as { init: MediaMetadataInit }).init;
      expect(init).toMatchObject({ title: "Song 1", artist: "Artist", album: "Far" });
      expect(init.artwork).toEqual([256, 512, 1024].map((n) => ({
        src: `https://app.test/api/art/a%201?size=${n}&v=3`,
        sizes: `${n}x${n}`,
        type: "image/jpeg",
      })));
      start();
      expect(positions.at(-1)).toEqual({ duration: 240, playbackRate: 1, position: 0 });
      const act = (action: string, details: Partial<MediaSessionActionDetails> = {}) =>
        handlers.get(action)!({ action, ...details } as MediaSessionActionDetails);
      act("seekto", { seekTime: 100 });
      expect(el().currentTime).toBe(100);
      expect(positions.at(-1)).toEqual({ duration: 240, playbackRate: 1, position: 100 });
      act("seekforward");
      expect(el().currentTime).toBe(110);
      act("seekbackward", { seekOffset: 30 });
      expect(el().currentTime).toBe(80);
      act("pause");
      expect(el().paused).toBe(true);
      act("play");
      expect(el().paused).toBe(false);
      act("nexttrack");
      expect(player.get().queue.index).toBe(1);
      // Without art the controls get no pictures.
      expect((session.metadata as unknown as { init: MediaMetadataInit }).init.artwork).toEqual([]);
      act("previoustrack");
      expect(player.get().queue.index).toBe(0);
      player.remove(0);
      player.remove(0);
      expect(session.metadata).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("follows the web view's wireless targets and drops the preload while one plays", () => {
    const { player, elements, el, start } = setUp();
    player.playTracks([track(1), track(2)]);
    start();
    el().at(220);
    expect(elements[1].src).toBe("/api/stream/t2");
    const availability = Object.assign(new Event("webkitplaybacktargetavailabilitychanged"), { availability: "available" });
    elements[1].dispatchEvent(availability);
    expect(player.get().airplay).toEqual({ available: true, on: false });
    Object.assign(el(), { webkitCurrentPlaybackTargetIsWireless: true });
    el().fire("webkitcurrentplaybacktargetiswirelesschanged");
    expect(player.get().airplay).toEqual({ available: true, on: true });
    expect(elements[1].src).toBe("");
    el().at(225);
    expect(elements[1].src).toBe("");
  });

  it("plays on after a reload for an update, for the same user within a minute only", () => {
    const sessionArea = memoryArea();
    const session = wrapStorage(() => sessionArea);
    const first = setUp({ session });
    first.player.forUser("u1");
    first.player.playTracks([track(1), track(2)], 1);
    first.start();
    first.el().at(42);
    // The hook the reload runs before the page goes.
    first.player.noteResume();
    expect(sessionArea.getItem(RESUME_KEY)).not.toBeNull();

    const resumed = setUp({ local: wrapStorage(() => first.localArea), session });
    expect(sessionArea.getItem(RESUME_KEY)).toBeNull();
    expect(resumed.player.get()).toMatchObject({ status: "paused", time: 42 });
    resumed.player.forUser("u1");
    expect(resumed.player.get().status).toBe("loading");
    expect(resumed.el().src).toBe("/api/stream/t2");

    // A mark older than a minute resumes nothing, and a paused player leaves none.
    sessionArea.setItem(RESUME_KEY, String(Date.now() - 61_000));
    const late = setUp({ local: wrapStorage(() => first.localArea), session });
    late.player.forUser("u1");
    expect(late.player.get().status).toBe("paused");
    first.player.pause();
    first.el().fire("pause");
    first.player.noteResume();
    expect(sessionArea.getItem(RESUME_KEY)).toBeNull();
  });

  it("saves the queue, restores it paused at its time and resets for another user", () => {
    const first = setUp();
    first.player.forUser("u1");
    first.player.playTracks([track(1), track(2)], 1);
    first.start();
    first.el().at(42);
    first.player.saveNow();
    const text = first.localArea.getItem(QUEUE_KEY);
    const again = setUp({ local: wrapStorage(() => first.localArea) });
    expect(text).toContain('"owner":"u1"');
    expect(again.player.get()).toMatchObject({ status: "paused", time: 42 });
    again.player.forUser("u1");
    expect(again.player.get().queue.items.length).toBe(2);
    again.player.forUser("u2");
    expect(again.player.get().queue.items.length).toBe(0);
    expect(first.localArea.getItem(QUEUE_KEY)).toBeNull();
  });

  it("removes garbage and a copy it could not replace", () => {
    const area = memoryArea();
    area.setItem(QUEUE_KEY, '{"tracks":[null,{"id":7,"title":{}}],"index":"x"}');
    const { player } = setUp({ local: wrapStorage(() => area) });
    expect(player.get().status).toBe("idle");
    expect(area.getItem(QUEUE_KEY)).toBeNull();
    player.playTracks([track(1)]);
    player.saveNow();
    expect(area.getItem(QUEUE_KEY)).not.toBeNull();
    area.setItem = () => {
      throw new DOMException("full", "QuotaExceededError");
    };
    player.addToQueue([track(2)]);
    player.saveNow();
    expect(area.getItem(QUEUE_KEY)).toBeNull();
  });
});

describe("keep playing", () => {
  it("appends similar tracks as auto items when the last track loads, and not when it is off", async () => {
    const radio = vi.fn(async (_kind: string, _id: string, _exclude: string[]) => ({ tracks: [track(8), track(9)] }));
    const { player } = setUp({ radio });
    player.playTracks([track(1)], 0, { type: "album", id: "a1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(radio).toHaveBeenCalledWith("track", "t1", ["t1"]);
    expect(player.get().queue.items.map((item) => [item.track.id, item.auto ?? false])).toEqual([
      ["t1", false],
      ["t8", true],
      ["t9", true],
    ]);

    const quiet = setUp({ radio });
    quiet.player.setKeepPlaying(false);
    radio.mockClear();
    quiet.player.playTracks([track(1)], 0, { type: "album", id: "a1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(radio).not.toHaveBeenCalled();
  });

  it("excludes the newest ids that fit the origin's address limit", async () => {
    const radio = vi.fn(async (_kind: string, _id: string, _exclude: string[]) => ({ tracks: [] }));
    const { player } = setUp({ radio });
    // 300 local ids of 28 characters would make an address the origin refuses.
    const ids = Array.from({ length: 300 }, (_, i) => `loct${String(i).padStart(24, "0")}`);
    player.playTracks(ids.map((id) => ({ ...track(0), id })), 299);
    await vi.advanceTimersByTimeAsync(0);
    const exclude = radio.mock.calls[0][2];
    expect(exclude.length).toBeLessThan(300);
    expect(exclude.at(-1)).toBe(ids[299]);
    expect(exclude).toEqual(ids.slice(300 - exclude.length));
    expect(encodeURIComponent(exclude.join(",")).length).toBeLessThanOrEqual(6000);
  });
});
