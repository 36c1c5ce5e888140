// @vitest-environment jsdom
import { QueryObserver, type QueryClient, type QueryObserverOptions } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/client";
import type { NativeEvent } from "../native/bridge";
import { installFakeFetch, json } from "../testing/fake_fetch";
import { LIBRARY_PREFIXES, afterMusicDeleted, followNativeChanges, libraryRefresh, withKnownPlaces } from "./invalidation";
import { discoverSearchQuery, kestlePicksQuery, lyricsQuery, meQuery, scrobblingQuery } from "./keys";
import { createQueryClient } from "./query_client";

let client: QueryClient;
const stops: (() => void)[] = [];

/** Watches a key as a screen would; answers the times (fake clock) at which it was fetched. */
function watch(options: QueryObserverOptions<any, any, any, any, any>) { // eslint-disable-line @typescript-eslint/no-explicit-any
  const observer = new QueryObserver(client, options);
  stops.push(observer.subscribe(() => {}));
  return observer;
}

function countingFn(answer: (call: number) => unknown) {
  const times: number[] = [];
  const fn = vi.fn(async () => {
    times.push(Date.now());
    const value = answer(times.length);
    if (value instanceof Error) throw value;
    return value;
  });
  return { fn, times };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  client = createQueryClient();
});
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  client.clear();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("retries", () => {
  it("tries a 500 three times, after 1 s and 2 s, then fails", async () => {
    const { fn, times } = countingFn(() => new ApiError("Request failed (500)", 500));
    const observer = watch({ queryKey: ["stats"], queryFn: fn });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(times).toEqual([0, 1000, 3000]);
    expect(observer.getCurrentResult().status).toBe("error");
  });

  it.each([401, 404])("never retries a %s", async (status) => {
    const { fn } = countingFn(() => new ApiError("No", status));
    const observer = watch({ queryKey: ["album", "a1"], queryFn: fn });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fn).toHaveBeenCalledTimes(1);
    expect(observer.getCurrentResult().error).toMatchObject({ status });
  });

  it("tries a busy discover answer again after 4 s and 8 s, then fails", async () => {
    const origin = installFakeFetch();
    origin.on("GET", "/api/discover/search", () => json({ error: "Busy", code: "busy" }, 503));
    const observer = watch(discoverSearchQuery(null, "  Rain "));
    await vi.advanceTimersByTimeAsync(20_000);
    const calls = origin.requests("GET", "/api/discover/search");
    expect(calls.map((c) => c.query.get("q"))).toEqual(["rain", "rain", "rain"]);
    expect(observer.getCurrentResult().status).toBe("error");
  });

  it('never treats a signed-out ["me"] as a failure', async () => {
    const origin = installFakeFetch();
    origin.on("GET", "/api/me", () => json({ error: "Signed out", code: "signed_out" }, 401));
    await expect(client.fetchQuery(meQuery())).resolves.toBeNull();
  });
});

describe("a playlist's tracks changed", () => {
  it("keeps each track's place from the playlist as read, and says when one is new", () => {
    const before = { tracks: [{ id: "t1", place: "both" }, { id: "t2", place: "kestle" }] };
    expect(withKnownPlaces({ playlist: { id: "p" }, tracks: [{ id: "t2" }, { id: "t1" }] }, before)).toEqual({
      entry: { playlist: { id: "p" }, tracks: [{ id: "t2", place: "kestle" }, { id: "t1", place: "both" }] },
      unknown: false,
    });
    expect(withKnownPlaces({ tracks: [{ id: "t1" }, { id: "t3" }] }, before)).toMatchObject({ entry: { tracks: [{ id: "t1", place: "both" }, { id: "t3" }] }, unknown: true });
  });
});

describe("invalidation", () => {
  function fakeEvents() {
    const handlers = new Map<string, (event: NativeEvent) => void>();
    const listen = (async (name: string, handler: (event: NativeEvent) => void) => {
      handlers.set(name, handler);
      return () => handlers.delete(name);
    }) as Parameters<typeof followNativeChanges>[1];
    const emit = (name: string, payload: unknown = null) => handlers.get(name)?.({ event: name, payload });
    return { listen, emit, handlers };
  }

  async function watchedKeys(keys: string[][]) {
    const fns = new Map<string, ReturnType<typeof vi.fn>>();
    for (const key of keys) {
      const fn = vi.fn(async () => key.join("/"));
      fns.set(key.join("/"), fn);
      watch({ queryKey: key, queryFn: fn });
    }
    await vi.advanceTimersByTimeAsync(0);
    return (key: string) => fns.get(key)!.mock.calls.length;
  }

  it('"library-changed" refetches every watched answer once; "online" only the put-online ones', async () => {
    const events = fakeEvents();
    const calls = await watchedKeys([["album", "a1"], ["albums", "recent"], ["online-summary", "all"], ["local-albums"], ["me"]]);
    const stop = followNativeChanges(client, events.listen);
    await vi.advanceTimersByTimeAsync(0);

    events.emit("online");
    await vi.advanceTimersByTimeAsync(0);
    expect(["album/a1", "albums/recent", "online-summary/all", "local-albums", "me"].map(calls)).toEqual([2, 1, 2, 2, 1]);

    events.emit("library-changed");
    await vi.advanceTimersByTimeAsync(0);
    expect(["album/a1", "albums/recent", "online-summary/all", "local-albums", "me"].map(calls)).toEqual([3, 2, 3, 3, 2]);

    stop();
    expect(events.handlers.size).toBe(0);
  });

  it("events that name the music linked refetch what shows where music is and the named albums, not everything", async () => {
    const events = fakeEvents();
    const keys = [["album", "loca1"], ["album", "kalb1"], ["album", "loca2"], ["album", "loca1", "kestle-check"], ["albums", "recent"],
      ["tracks", "name"], ["online-summary", "all"], ["local-albums"], ["me"], ["playlists"], ["history", "UTC"]];
    const calls = await watchedKeys(keys);
    const counts = () => keys.map((key) => calls(key.join("/")));
    followNativeChanges(client, events.listen);
    await vi.advanceTimersByTimeAsync(0);
    const linked = { tracks: ["loct1"], albums: ["loca1", "kalb1"] };

    events.emit("online", linked);
    await vi.advanceTimersByTimeAsync(0);
    expect(counts()).toEqual([2, 2, 1, 2, 1, 1, 2, 2, 1, 1, 1]);
    events.emit("library-changed", linked);
    await vi.advanceTimersByTimeAsync(0);
    expect(counts()).toEqual([3, 3, 1, 3, 2, 2, 3, 3, 1, 1, 1]);
    // Too many albums to name: every album's entry, still nothing else.
    events.emit("library-changed", { tracks: null, albums: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(counts()).toEqual([4, 4, 2, 4, 3, 3, 4, 4, 1, 1, 1]);
    // A payload that names nothing readable is taken as every change, as from older senders.
    events.emit("library-changed", { albums: "loca1" });
    await vi.advanceTimersByTimeAsync(0);
    expect(counts()).toEqual([5, 5, 3, 5, 4, 4, 5, 5, 2, 2, 2]);
  });

  it("a library refresh marks the listings stale, the genre counts with the albums, and no others", async () => {
    const others = ["playlists", "me", "authStatus", "lyrics", "household", "syncPlayers", "discover"];
    for (const prefix of [...LIBRARY_PREFIXES, ...others]) client.setQueryData([prefix, "x"], 1);
    await libraryRefresh(client);
    const stale = client
      .getQueryCache()
      .getAll()
      .filter((query) => query.state.isInvalidated)
      .map((query) => query.queryKey[0]);
    expect(stale.sort()).toEqual([...LIBRARY_PREFIXES].sort());
    // An upload adds an album of some genre: a count left behind disagrees with the list it filters.
    expect(stale).toEqual(expect.arrayContaining(["albums", "genres"]));
  });

  it("after a deletion the removed albums' detail and match state are dropped unasked; the rest is fetched again", async () => {
    const calls = await watchedKeys([["album", "gone"], ["albumMatch", "gone"], ["album", "kept"], ["albums", "recent"], ["playlists"]]);
    await afterMusicDeleted(client, ["gone"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(["album/gone", "albumMatch/gone", "album/kept", "albums/recent", "playlists"].map(calls)).toEqual([1, 1, 2, 2, 2]);
    expect(client.getQueryCache().findAll({ queryKey: ["album", "gone"] })).toEqual([]);
    expect(client.getQueryCache().findAll({ queryKey: ["albumMatch", "gone"] })).toEqual([]);
  });
});

describe("polling", () => {
  it("polls lyrics every 2 s while pending, for at most 30 s from the first pending answer", async () => {
    const origin = installFakeFetch();
    origin.on("GET", "/api/library/tracks/t1/lyrics", () => json({ status: "pending" }));
    watch(lyricsQuery("t1"));
    await vi.advanceTimersByTimeAsync(60_000);
    const times = origin.requests("GET", "/api/library/tracks/t1/lyrics").length;
    // The first answer at 0 s, then one every 2 s up to 30 s.
    expect(times).toBe(16);
  });

  it("forgets the pending start once the answer is ready, so a later pending polls again", async () => {
    const origin = installFakeFetch();
    let answer = "pending";
    origin.on("GET", "/api/library/tracks/t1/lyrics", () => json({ status: answer }));
    const observer = watch(lyricsQuery("t1"));
    await vi.advanceTimersByTimeAsync(4000);
    answer = "ready";
    await vi.advanceTimersByTimeAsync(2000);
    const polledUntilReady = origin.log.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(origin.log.length).toBe(polledUntilReady);
    answer = "pending";
    await observer.refetch();
    await vi.advanceTimersByTimeAsync(6000);
    expect(origin.log.length).toBe(polledUntilReady + 1 + 3);
  });

  it("asks for the scrobbling state every 2 s while an import or a sending of past plays runs", async () => {
    const origin = installFakeFetch();
    const states = [
      { lastfm: { history: { state: "running" } }, listenbrainz: null },
      { lastfm: { history: { state: "finished" } }, listenbrainz: { pastPlays: { state: "running" } } },
      { lastfm: { history: { state: "finished" } }, listenbrainz: { pastPlays: { state: "done" } } },
    ];
    origin.on("GET", "/api/settings/scrobbling", () => json(states[Math.min(states.length - 1, origin.log.length - 1)]));
    watch(scrobblingQuery());
    await vi.advanceTimersByTimeAsync(20_000);
    // Running, running elsewhere, then done: no asking after the third answer.
    expect(origin.requests("GET", "/api/settings/scrobbling")).toHaveLength(3);
  });

  it("asks for the Kestle picks every 4 s while pending, for at most 8 updates", async () => {
    const origin = installFakeFetch();
    origin.on("GET", "/api/recommend/kestle", () => json({ pending: true, albums: [] }));
    watch(kestlePicksQuery());
    await vi.advanceTimersByTimeAsync(120_000);
    expect(origin.requests("GET", "/api/recommend/kestle")).toHaveLength(9);
  });
});
