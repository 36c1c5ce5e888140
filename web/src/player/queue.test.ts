import { describe, expect, it } from "vitest";
import {
  emptyQueue,
  playButtonState,
  queueReducer,
  radioSeed,
  radioSource,
  readSavedQueue,
  savedQueue,
  shuffleTracks,
  type PlayerTrack,
  type Queue,
} from "./queue";

const track = (n: number, extra: Partial<PlayerTrack> = {}): PlayerTrack => ({
  id: `t${n}`,
  title: `Song ${n}`,
  artist: "Artist",
  album: "Album",
  duration: 240,
  ...extra,
});
const tracks = (count: number) => Array.from({ length: count }, (_, i) => track(i));
const ids = (queue: Queue) => queue.items.map((item) => item.track.id);
const queueOf = (count: number, index: number) => ({ ...queueReducer(emptyQueue, { type: "play", tracks: tracks(count), start: index }) });

describe("queueReducer", () => {
  it("plays, clamping the start, and empties for no tracks", () => {
    expect(queueReducer(emptyQueue, { type: "play", tracks: tracks(3), start: 5 }).index).toBe(2);
    const album = { type: "album" as const, id: "a1" };
    const queue = queueReducer(queueOf(4, 1), { type: "play", tracks: [], source: album });
    expect(queue).toBe(emptyQueue);
    const keys = queueReducer(emptyQueue, { type: "play", tracks: tracks(3) }).items.map((item) => item.key);
    expect(new Set(keys).size).toBe(3);
  });

  it.each([
    // from, to, current before, current after
    [0, 3, 2, 1],
    [4, 1, 2, 3],
    [2, 0, 2, 0],
    [3, 3, 2, 2],
    [0, 9, 2, 2],
  ])("moves %i to %i with the current item at %i: current at %i", (from, to, current, after) => {
    const queue = queueOf(6, current);
    const moved = queueReducer(queue, { type: "move", from, to });
    expect(moved.index).toBe(after);
    expect(moved.items[after].key).toBe(queue.items[current].key);
    if (from === to || to >= 6) expect(moved).toBe(queue);
  });

  it("removes: current last, before the current, the only item", () => {
    expect(queueReducer(queueOf(5, 4), { type: "remove", index: 4 }).index).toBe(3);
    expect(queueReducer(queueOf(5, 3), { type: "remove", index: 1 }).index).toBe(2);
    const single = queueReducer(emptyQueue, { type: "play", tracks: tracks(1), source: { type: "album", id: "a" } });
    expect(queueReducer(single, { type: "remove", index: 0 })).toEqual(emptyQueue);
    const queue = queueOf(3, 0);
    expect(queueReducer(queue, { type: "remove", index: 7 })).toBe(queue);
  });

  it("appends before the keep-playing items, or at the end with auto", () => {
    let queue = queueOf(3, 0);
    queue = queueReducer(queue, { type: "append", tracks: [track(10), track(11), track(12)], auto: true });
    queue = queueReducer(queue, { type: "append", tracks: [track(20), track(21)] });
    expect(ids(queue)).toEqual(["t0", "t1", "t2", "t20", "t21", "t10", "t11", "t12"]);
    queue = queueReducer(queue, { type: "append", tracks: [track(30)], auto: true });
    expect(ids(queue).at(-1)).toBe("t30");
    expect(queue.items.at(-1)?.auto).toBe(true);
    expect(queueReducer(queue, { type: "append", tracks: [] })).toBe(queue);
  });

  it("plays next into an empty queue and after the current item", () => {
    const fresh = queueReducer(emptyQueue, { type: "playNext", tracks: [track(1), track(2)] });
    expect(fresh.index).toBe(0);
    expect(ids(fresh)).toEqual(["t1", "t2"]);
    const queue = queueReducer(queueOf(3, 1), { type: "playNext", tracks: [track(9)] });
    expect(ids(queue)).toEqual(["t0", "t1", "t9", "t2"]);
  });

  it("clears to the current item without a source; next, prev and jump stay in range", () => {
    const queue = { ...queueOf(10, 6), source: { type: "album" as const, id: "a" } };
    const cleared = queueReducer(queue, { type: "clear" });
    expect(cleared.items).toEqual([queue.items[6]]);
    expect(cleared.index).toBe(0);
    expect(cleared.source).toBeNull();
    const last = queueOf(2, 1);
    expect(queueReducer(last, { type: "next" })).toBe(last);
    const first = queueOf(2, 0);
    expect(queueReducer(first, { type: "prev" })).toBe(first);
    expect(queueReducer(first, { type: "jump", index: 2 })).toBe(first);
    expect(queueReducer(first, { type: "jump", index: 1 }).index).toBe(1);
  });
});

describe("saved queue", () => {
  it("keeps 100 items before the current one and at most 1000", () => {
    const saved = savedQueue(queueOf(2000, 1500), 12, "u1");
    expect(saved?.tracks.length).toBe(600);
    expect(saved?.index).toBe(100);
    expect(saved?.tracks[0].id).toBe("t1400");
    const early = savedQueue(queueOf(2000, 50), 0, null);
    expect(early?.tracks.length).toBe(1000);
    expect(early?.index).toBe(50);
  });

  it("keeps nothing for a queue holding a preview or no current item", () => {
    const preview = queueReducer(emptyQueue, {
      type: "play",
      tracks: [track(1, { preview: { url: "https://x/p.m4a", mbid: "m" } })],
    });
    expect(savedQueue(preview, 0, "u")).toBeNull();
    expect(savedQueue(emptyQueue, 0, "u")).toBeNull();
  });

  it("restores only what is valid from any stored text, never throwing", () => {
    const good = track(1);
    const cases: [string, string | null, number | null][] = [
      ["not JSON", "{tracks", null],
      ["an array", "[]", null],
      ["no valid records", JSON.stringify({ tracks: [null, 5] }), null],
      ["a record with a bad title", JSON.stringify({ tracks: [{ id: 7, title: {} }, good] }), 0],
      ["index as text", JSON.stringify({ tracks: [good, track(2)], index: "x" }), 0],
      ["index past the end", JSON.stringify({ tracks: [good, track(2)], index: 9 }), 1],
      ["negative time", JSON.stringify({ tracks: [good], time: -5 }), 0],
      ["3 MB of text", JSON.stringify({ tracks: [good], index: 0, junk: "x".repeat(3_000_000) }), 0],
    ];
    for (const [name, text, index] of cases) {
      const restored = readSavedQueue(text);
      if (index === null) expect(restored, name).toBeNull();
      else {
        expect(restored?.index, name).toBe(index);
        expect(restored?.time, name).toBe(0);
        expect(restored?.tracks.every((t) => typeof t.title === "string"), name).toBe(true);
      }
    }
    expect(readSavedQueue('{"tracks":[' + JSON.stringify(good) + '],"time":1e300}')?.time).toBe(1e300);
    expect(readSavedQueue('{"tracks":[' + JSON.stringify(good) + '],"time":1e999}')?.time).toBe(0);
    const withSource = (source: unknown) => readSavedQueue(JSON.stringify({ tracks: [good], source, owner: 7 }));
    expect(withSource(7)?.source).toBeNull();
    expect(withSource({ type: "bogus", id: "1" })?.source).toBeNull();
    expect(withSource({ type: "album", id: "a1", name: 3 })?.source).toEqual({ type: "album", id: "a1" });
    expect(withSource(null)?.owner).toBeNull();
  });

  it("keeps the current record's place among the valid ones", () => {
    const restored = readSavedQueue(JSON.stringify({ tracks: [null, track(1), "x", track(2), track(3)], index: 3 }));
    expect(restored?.tracks.map((t) => t.id)).toEqual(["t1", "t2", "t3"]);
    expect(restored?.index).toBe(1);
  });
});

describe("queue helpers", () => {
  it("answers the play button's state by source", () => {
    const album = { type: "album" as const, id: "a1" };
    const queue = queueReducer(emptyQueue, { type: "play", tracks: tracks(2), source: album });
    expect(playButtonState(queue, true, { type: "album", id: "a1" })).toBe("pause");
    expect(playButtonState(queue, false, album)).toBe("resume");
    expect(playButtonState(queue, true, { type: "album", id: "a2" })).toBe("play");
    expect(playButtonState(emptyQueue, false, album)).toBe("play");
  });

  it("shuffles by Fisher–Yates with the given random source", () => {
    const list = [1, 2, 3, 4];
    // r = 0 always swaps position i with 0: [1,2,3,4] -> [4,2,3,1] -> [3,2,4,1] -> [2,3,4,1]
    expect(shuffleTracks(list, () => 0)).toEqual([2, 3, 4, 1]);
    expect(list).toEqual([1, 2, 3, 4]);
    expect(shuffleTracks(list, () => 0.999).sort()).toEqual(list);
  });

  it("builds radio sources and reads their seeds", () => {
    expect(radioSource("artist", "r1", "Nina")).toEqual({ type: "radio", id: "artist:r1", name: "Nina" });
    expect(radioSource("track", "t:1")).toEqual({ type: "radio", id: "track:t:1" });
    expect(radioSeed(radioSource("track", "t:1"))).toEqual({ kind: "track", id: "t:1" });
    expect(radioSeed({ type: "radio", id: "genre:rock" })).toBeNull();
    expect(radioSeed({ type: "album", id: "track:1" })).toBeNull();
  });
});
